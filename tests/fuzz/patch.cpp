// A repair reply from the model: the patch taken out of it, parsed, and applied to a fixed script. An
// applied patch must leave well-formed code and changed-line ranges that lie inside it, in order.
#include <cstdlib>
#include <string>

#include "ai/prompting/prompting.h"
#include "ai/patch/patch.h"

namespace patch = glyphwick::ai::patch;

namespace {

constexpr std::string_view kScript = R"(import numpy as np
import matplotlib.pyplot as plt

x = np.linspace(0, 2 * np.pi, 200)
y = np.sin(x)
fig, ax = plt.subplots()
ax.plot(x, y, color="tab:blue")
ax.set_title("正弦曲线")
ax.grid(True)
plt.show()
)";

int lineCount(std::string_view text) {
    int lines = 1;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view reply(reinterpret_cast<const char*>(data), size);
    std::string extracted = glyphwick::ai::prompting::ExtractPatch(reply);
    (void)patch::ParseRepairPatch(extracted);
    (void)patch::ContainsMarkerLine(reply);
    auto applied = patch::ApplyRepairPatch(kScript, extracted);
    if (!applied)
        return 0;
    if (applied->code.find('\r') != std::string::npos && kScript.find('\r') == std::string_view::npos &&
        extracted.find('\r') == std::string::npos)
        std::abort();
    int lines = lineCount(applied->code);
    int previous = 0;
    for (const auto& range : applied->changed) {
        if (range.startLine < 1 || range.endLine < range.startLine - 1 || range.endLine > lines ||
            range.startLine < previous)
            std::abort();
        previous = range.startLine;
    }
    return 0;
}
