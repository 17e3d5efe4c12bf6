#pragma once
// A textual guard run on a scene's script before any interpreter sees it: calls that touch the system,
// start processes, delete or move files, or execute code dynamically refuse the run.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace glyphwick::scriptsafety {

struct Violation {
    std::string RuleID;
    int Line = 0;  // 1-based
    std::string Message;
    std::string Snippet;  // the offending line, trimmed
    bool operator==(const Violation&) const = default;
};

// Every hit of the fixed rules, sorted by line and then rule id.
std::vector<Violation> Analyze(std::string_view source);

// The message listing every violation (the header alone when there is none).
std::string ValidationErrorText(const std::vector<Violation>& violations);

// Error kind of a refusal, so callers can tell it from a read failure.
inline constexpr std::string_view kValidationErrorKind = "script_validation";

// Reads and checks a file. A read failure is returned as it is; violations give an error of kind
// kValidationErrorKind whose message is ValidationErrorText.
Status ValidateFile(const std::filesystem::path& path);

}  // namespace glyphwick::scriptsafety
