// A scene's script before a run: every violation found points at a line of the script and quotes it.
#include <cstdlib>
#include <string>

#include "scriptsafety/scriptsafety.h"

namespace scriptsafety = glyphwick::scriptsafety;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view source(reinterpret_cast<const char*>(data), size);
    auto violations = scriptsafety::Analyze(source);
    int lines = 1;
    for (char c : source)
        lines += c == '\n';
    for (std::size_t i = 0; i < violations.size(); ++i) {
        const auto& v = violations[i];
        if (v.Line < 1 || v.Line > lines || v.RuleID.empty() || v.Message.empty())
            std::abort();
        if (i > 0 && (violations[i - 1].Line > v.Line ||
                      (violations[i - 1].Line == v.Line && violations[i - 1].RuleID > v.RuleID)))
            std::abort();
    }
    (void)scriptsafety::ValidationErrorText(violations);
    return 0;
}
