#pragma once
// The patch blocks the model answers repairs and optimisations with, and the two ways AI code reaches
// the editor's code: a patch applied all at once, or generated code appended. Pure text processing;
// thread-safe (no state).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace glyphwick::ai::patch {

struct RepairPatchBlock {
    std::string before;  // the old fragment, copied verbatim from the current code
    std::string after;   // its replacement
    bool operator==(const RepairPatchBlock&) const = default;
};

// Lines of the new code that an AI change wrote, 1-based and inclusive.
struct ChangedLineRange {
    int startLine = 0;
    int endLine = 0;
    bool operator==(const ChangedLineRange&) const = default;
};

// {"startLine": n, "endLine": m}, as the page receives it.
OrderedJson ToJson(const ChangedLineRange& range);

struct AppliedCode {
    std::string code;  // line breaks are LF throughout
    std::vector<ChangedLineRange> changed;
};

inline constexpr std::string_view kMsgNoPatch = "AI 修复没有返回有效补丁";
inline constexpr std::string_view kMsgUnrecognised = "AI 修复补丁包含无法识别的内容，请重试";
inline constexpr std::string_view kMsgEmptyBefore = "AI 修复补丁缺少旧代码片段";
inline constexpr std::string_view kMsgNotFound = "AI 修复片段未能定位到当前代码，请重试";
inline constexpr std::string_view kMsgAmbiguous = "AI 修复片段匹配到多处，请重试";
inline constexpr std::string_view kMsgOverlap = "AI 修复补丁存在重叠片段，请重试";
inline constexpr std::string_view kMsgEmptyResult = "AI 修复后的代码为空，已取消替换";

// The blocks of a patch, which must hold nothing but blocks and white space.
Result<std::vector<RepairPatchBlock>> ParseRepairPatch(std::string_view patch);

// Locates every old fragment once in the unpatched code and replaces them all together; ranges are
// the lines each replacement occupies in the returned code, in ascending order.
Result<AppliedCode> ApplyRepairPatch(std::string_view currentCode, std::string_view patch);

// Appends generated code after the current code, two empty lines apart; blank current code is dropped.
AppliedCode ApplyGeneratedCode(std::string_view currentCode, std::string_view generatedCode);

// 1-based line of a byte offset (clamped into the text).
int LineNumberAt(std::string_view text, std::size_t offset);

// True when some line of the text begins with one of the four block markers.
bool ContainsMarkerLine(std::string_view text);

}  // namespace glyphwick::ai::patch
