// The generation prompt shows the model one complete script; a script that fails or draws tofu on
// the runtime we ship would teach the model to do the same.
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "ai/prompts/prompt_repository.h"
#include "runtime_test_base.h"
#include "support/temp_app_root.h"

namespace glyphwick::testing {
namespace {

using PromptExample = RuntimeTest;

// The fenced script of the "example" section, without the section's two-space indentation.
std::string exampleScript() {
    auto prompt = ai::prompts::PromptRepository({}, std::span(ai::prompts::kCodePrompts, ai::prompts::kCodePromptsCount))
                      .Load("custom.txt");
    auto open = prompt.find("  ```python\n");
    auto close = prompt.find("\n  ```\n", open);
    if (open == std::string::npos || close == std::string::npos)
        return {};
    std::string script;
    std::string_view body(prompt.data() + open + 12, close - open - 12);
    while (!body.empty()) {
        auto eol = body.find('\n');
        auto line = body.substr(0, eol);
        script += std::string(line.starts_with("  ") ? line.substr(2) : line) + "\n";
        body = eol == std::string_view::npos ? std::string_view() : body.substr(eol + 1);
    }
    return script;
}

// Runs the example headless, presses every button (record more often than it keeps), moves each slider
// to both ends and toggles the check box, then draws.
constexpr std::string_view kDriver = R"(
import sys, warnings
warnings.simplefilter("error")
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
plt.show = lambda *a, **k: None
with open(sys.argv[1], encoding="utf-8") as f:
    source = f.read()
g = {"__name__": "__main__"}
exec(compile(source, "example", "exec"), g)
for name in ("on_record", "on_reveal", "on_reveal", "on_clear", "on_reset"):
    g[name](None)
for _ in range(7):
    g["on_record"](None)
print("snapshots", len(g["state"]["snapshots"]))
for slider in ("s_a", "s_b", "s_t"):
    g[slider].set_val(g[slider].valmin)
    g[slider].set_val(g[slider].valmax)
g["checks"].set_active(0)
g["on_reveal"](None)
plt.gcf().canvas.draw()
print("drawn")
)";

TEST_F(PromptExample, GenerationExampleRunsAndDrawsWithoutWarnings) {
    auto script = exampleScript();
    ASSERT_NE(script.find("plt.show()"), std::string::npos) << script;
    const auto file = app_ / "example.py";
    WriteFile(file, script);
    ChildResult r = Python(std::string(kDriver), {file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("snapshots 5\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("drawn\n"), std::string::npos) << r.output;
    for (std::string_view warning : {"findfont", "missing from current font", "Warning"})
        EXPECT_EQ(r.output.find(warning), std::string::npos) << r.output;
}


// The prompts name the versions of the runtime that was actually built, as its own interpreter reports
// them (not the metadata names the build reads them from).
TEST_F(PromptExample, PromptsCarryTheVersionsOfTheBuiltRuntime) {
    ChildResult r = Python(
        "import platform, numpy, scipy, matplotlib, sympy\n"
        "from PyQt5.QtCore import PYQT_VERSION_STR\n"
        "print('python', platform.python_version())\n"
        "for m in (numpy, scipy, matplotlib, sympy):\n    print(m.__name__, m.__version__)\n"
        "print('pyqt5', PYQT_VERSION_STR)\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::map<std::string, std::string> actual;
    std::istringstream lines(r.output);
    for (std::string name, version; lines >> name >> version;)
        actual[name] = version;
    ASSERT_EQ(actual.size(), 6u) << r.output;

    auto code = ai::prompts::PromptRepository({}, std::span(ai::prompts::kCodePrompts, ai::prompts::kCodePromptsCount));
    for (const auto& name : {"custom.txt", "repair/custom.txt", "optimize/custom.txt"}) {
        auto prompt = code.Load(name);
        for (auto [label, key] : {std::pair{"Python ", "python"}, {"numpy ", "numpy"}, {"scipy ", "scipy"},
                                  {"matplotlib ", "matplotlib"}, {"sympy ", "sympy"}, {"PyQt5 ", "pyqt5"}})
            EXPECT_NE(prompt.find(label + actual[key]), std::string::npos) << name << ": " << label << actual[key];
    }
}

}  // namespace
}  // namespace glyphwick::testing
