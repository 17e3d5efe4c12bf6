#include <sys/stat.h>

#include <sstream>
#include <string>
#include <string_view>

#include "runtime_test_base.h"
#include "runtimefixture/runtime_fixture.h"
#include "support/xvfb.h"

namespace glyphwick::testing {
namespace {

// A fresh unpacking with the runtime manager's command line holds every path the requirement table and
// the runner's environment rely on, and no symbolic link.
TEST(RuntimeLayout, FreshUnpackingHoldsEveryPath) {
    std::filesystem::path archive;
    ASSERT_NO_THROW(archive = RuntimeArchive());
    TempDir tmp;
    const auto dir = tmp / "runtime.tmp";
    ChildResult r = RunChild(process::Command("7za", {"x", archive.string(), "-o" + dir.string(), "-y", "-bsp1"}));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Everything is Ok"), std::string::npos) << r.output;

    struct Case {
        std::string_view path;
        std::filesystem::file_type type;
    };
    using enum std::filesystem::file_type;
    for (auto [path, type] : std::initializer_list<Case>{
             {"bin/python3", regular},
             {"bin/python", regular},
             {"pyvenv.cfg", regular},
             {"lib/python3.11/site-packages/glyphwick-runtime.pth", regular},
             {"Lib/site-packages/numpy", directory},
             {"Lib/site-packages/matplotlib", directory},
             {"Lib/site-packages/scipy", directory},
             {"Lib/site-packages/PyQt5", directory},
             {"Lib/site-packages/PyQt5/Qt5/bin", directory},
             {"Lib/site-packages/PyQt5/Qt5/plugins/platforms/libqxcb.so", regular},
             {"Lib/site-packages/PyQt5/Qt5/plugins/imageformats/libqjpeg.so", regular},
             {"Lib/site-packages/PyQt5/Qt5/plugins/xcbglintegrations", directory},
             {"Lib/site-packages/matplotlib/mpl-data/matplotlibrc", regular},
             {"Lib/site-packages/glyphwick_fonts/wqy-microhei.ttc", regular},
         }) {
        // symlink_status: a link would be rewritten or refused by 7-Zip on another machine.
        EXPECT_EQ(std::filesystem::symlink_status(dir / path).type(), type) << path;
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir / "bin/python3").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        ASSERT_FALSE(entry.is_symlink()) << entry.path();
}

// The script printed "file NAME PATH" for each module it imported: there are `count` of them and every
// PATH lies under `prefix`.
void ExpectModulesUnder(const std::string& output, const std::string& prefix, int count) {
    int files = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("file ")) {
            ++files;
            EXPECT_NE(line.find(" " + prefix), std::string::npos) << line;
        }
    }
    EXPECT_EQ(files, count) << output;
}

using RuntimePackages = RuntimeTest;
using RuntimeQt = RuntimeTest;

// Imports as a scene would, but with every system package folder removed from sys.path; each module
// must come from the runtime's own tree. numpy can pose as an empty namespace package and scipy and
// PyQt5 load little on import, hence __file__ and real submodules.
constexpr std::string_view kImportScript = R"(
import sys
sys.path[:] = [p for p in sys.path if "dist-packages" not in p]
import numpy, matplotlib, scipy, scipy.linalg, scipy.optimize, PyQt5
from PyQt5 import QtCore, QtWidgets
for m in (numpy, matplotlib, scipy.linalg, scipy.optimize, QtCore, QtWidgets):
    print("file", m.__name__, m.__file__)
print("rc", matplotlib.matplotlib_fname())
print("fonthook", "glyphwick_fonts" in sys.modules, "matplotlib.font_manager" in sys.modules)
app = QtWidgets.QApplication(["probe"])
print("qt", app.platformName(), QtCore.QT_VERSION_STR)
print("det", scipy.linalg.det(numpy.array([[2.0, 1.0], [1.0, 3.0]])))
)";

TEST_F(RuntimePackages, ImportFromTheRuntimesOwnTree) {
    ChildResult r = Python(std::string(kImportScript), {}, {{"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    const std::string prefix = root_.string() + "/Lib/site-packages/";
    ExpectModulesUnder(r.output, prefix, 6);
    EXPECT_NE(r.output.find("rc " + prefix + "matplotlib/mpl-data/matplotlibrc\n"), std::string::npos) << r.output;
    // The font hook is installed at start but must not load matplotlib by itself.
    EXPECT_NE(r.output.find("fonthook True False\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("qt offscreen 5.15."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("det 5.0"), std::string::npos) << r.output;
}

// The import probe the runtime manager runs before every scene, in its exact shape.
TEST_F(RuntimePackages, ImportProbeReportsEveryPackage) {
    std::string probe = "import importlib";
    for (std::string_view name : {"numpy", "matplotlib", "scipy", "PyQt5"}) {
        probe += "\ntry:\n    importlib.import_module('" + std::string(name) + "')\n    print('" +
                 std::string(name) + "|ok')\nexcept Exception:\n    print('" + std::string(name) + "|missing')";
    }
    auto options = process::Command(Rt("bin/python3"), {"-c", probe});
    options.workDir = app_.Path();
    ChildResult r = RunChild(options, {{"HOME", (app_ / "home").string()}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "numpy|ok\nmatplotlib|ok\nscipy|ok\nPyQt5|ok\n");
}

// A teacher's scene: sympy derives and solves exactly, the figure plots the curve and its tangent. sympy
// is not in the import probe, so nothing else notices when the runtime lacks it or borrows the system's.
constexpr std::string_view kSympyScene = R"(
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
import sympy as sp
import mpmath
for m in (sp, mpmath):
    print("file", m.__name__, m.__file__)
x = sp.symbols("x")
f = x**3 - 3*x
df = sp.diff(f, x)
a = 2
tangent = sp.expand(f.subs(x, a) + df.subs(x, a) * (x - a))
print("derivative", df)
print("tangent", tangent)
print("extrema", sp.solve(sp.Eq(df, 0), x))
print("zeros", sp.solve(f, x))
print("area", sp.integrate(f, (x, 0, sp.sqrt(3))))
xs = np.linspace(-2.5, 2.5, 101)
fig, ax = plt.subplots()
ax.plot(xs, sp.lambdify(x, f, "numpy")(xs))
ax.plot(xs, sp.lambdify(x, tangent, "numpy")(xs))
ax.set_title(f"${sp.latex(f)}$")
fig.canvas.draw()
print("drawn")
)";

TEST_F(RuntimePackages, SympySceneDerivesAndSolvesExactly) {
    ChildResult r = Python(std::string(kSympyScene));
    ASSERT_EQ(r.exitCode, 0) << r.output;

    ExpectModulesUnder(r.output, root_.string() + "/Lib/site-packages/", 2);
    for (std::string_view expected : {"derivative 3*x**2 - 3\n", "tangent 9*x - 16\n", "extrema [-1, 1]\n",
                                      "zeros [0, -sqrt(3), sqrt(3)]\n", "area -9/4\n", "drawn\n"})
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected << r.output;
}

// A figure window through Qt5Agg on a real X server, with the xcb plug-in loaded from the runtime. The
// canvas paints only once its window is mapped, so the first draw is the moment to look.
constexpr std::string_view kWindowScript = R"(
import matplotlib.pyplot as plt
from PyQt5 import QtCore, QtWidgets
fig = plt.figure()
plt.plot([0, 1], [0, 1])
def report():
    window = fig.canvas.manager.window
    handle = window.windowHandle()
    print("window", QtWidgets.QApplication.platformName(), window.isVisible(),
          handle is not None and handle.isExposed(), plt.get_backend(), flush=True)
    plt.close(fig)
drawn = fig.canvas.mpl_connect("draw_event", lambda event: (
    fig.canvas.mpl_disconnect(drawn), QtCore.QTimer.singleShot(0, report)))
plt.show()
print("closed")
)";

TEST_F(RuntimeQt, Qt5AggWindowOpensUnderXvfb) {
    EnsureXvfb();
    ChildResult r = Python(std::string(kWindowScript), {}, {{"QT_DEBUG_PLUGINS", "1"}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("window xcb True True Qt5Agg\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("closed\n"), std::string::npos) << r.output;
    const auto xcb = Rt("Lib/site-packages/PyQt5/Qt5/plugins/platforms/libqxcb.so").string();
    EXPECT_NE(r.output.find("loaded library \"" + xcb + "\""), std::string::npos) << r.output;
}

}  // namespace
}  // namespace glyphwick::testing
