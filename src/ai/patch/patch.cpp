/*
 * Parses the model's marker-delimited patch blocks and applies them to the editor's code, or
 * appends generated code, reporting which lines changed. All text is first turned to LF endings.
 * ParseRepairPatch yields the blocks, locate checks that each old fragment occurs exactly once and
 * that no two overlap, and ApplyRepairPatch then rebuilds the code in a single pass from the
 * sorted positions. Line ranges come from LineNumberAt on the finished code.
 */
#include "ai/patch/patch.h"

#include <algorithm>
#include <array>
#include <utility>

#include <re2/re2.h>

#include "core/text.h"

namespace glyphwick::ai::patch {

namespace {

// The four marker words that ContainsMarkerLine looks for at the start of each line.
constexpr std::array<std::string_view, 4> kMarkers = {">>>Acode", "<<<Acode", ">>>Bcode", "<<<Bcode"};

// Latin-1 so that the expression walks bytes: code from the model need not be valid UTF-8.
const RE2& blockExpression() {
    // Built once on first use, as a function-local static. The lazy captures make each block end
    // at its first closing marker.
    static const RE2 re = [] {
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        options.set_log_errors(false);
        // A block is an Acode pair holding the old fragment, followed directly by a Bcode pair
        // holding the new one. The newline before each closing marker is part of the marker, not
        // of the fragment.
        return RE2(R"(>>>Acode[ \t]*\r?\n([\s\S]*?)\r?\n<<<Acode[ \t]*\r?\n>>>Bcode[ \t]*\r?\n([\s\S]*?)\r?\n<<<Bcode)",
                   options);
    }();
    return re;
}

// Only CRLF pairs are collapsed; a lone '\r' is kept.
std::string toLf(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
            continue;
        out.push_back(s[i]);
    }
    return out;
}

// Turns "x\n" into "x", so one blank line before a closing marker does not become part of the
// fragment.
std::string trimOneTrailingNewline(std::string_view s) {
    std::string out = toLf(s);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

bool isBlank(std::string_view s) { return text::TrimSpace(s).empty(); }

// block points into the caller's vector of blocks and is valid only while that vector lives.
// [start, end) is the fragment's byte range in the code.
struct Located {
    const RepairPatchBlock* block;
    std::size_t start, end;
};

// The single occurrence of each old fragment, or the first failure in patch order.
Result<std::vector<Located>> locate(std::string_view code, const std::vector<RepairPatchBlock>& blocks) {
    std::vector<Located> located;
    for (const auto& block : blocks) {
        if (isBlank(block.before))
            return Fail(std::string(kMsgEmptyBefore));
        // Searches the LF-normalised code, which matches the LF fragments produced by
        // ParseRepairPatch.
        auto start = code.find(block.before);
        if (start == std::string_view::npos)
            return Fail(std::string(kMsgNotFound));
        // From one past the start, so that a repetition overlapping the first ("aa" in "aaa") counts.
        if (code.find(block.before, start + 1) != std::string_view::npos)
            return Fail(std::string(kMsgAmbiguous));
        located.push_back({&block, start, start + block.before.size()});
    }
    // Sorting by position lets ApplyRepairPatch copy the code front to back whatever order the
    // blocks came in.
    std::ranges::sort(located, {}, &Located::start);
    // Fragments that merely touch (start equal to the previous end) are allowed. In "abcd", the
    // fragments "abc" (0–3) and "cd" (2–4) overlap and fail.
    for (std::size_t i = 1; i < located.size(); ++i)
        if (located[i].start < located[i - 1].end)
            return Fail(std::string(kMsgOverlap));
    return located;
}

}  // namespace

OrderedJson ToJson(const ChangedLineRange& range) {
    return {{"startLine", range.startLine}, {"endLine", range.endLine}};
}

bool ContainsMarkerLine(std::string_view text) {
    std::size_t pos = 0;
    // Using <= and breaking at the last line means a final line without '\n' is checked too.
    while (pos <= text.size()) {
        auto eol = text.find('\n', pos);
        auto line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        auto first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos) {
            line.remove_prefix(first);
            for (auto marker : kMarkers)
                if (line.starts_with(marker))
                    return true;
        }
        if (eol == std::string_view::npos)
            break;
        pos = eol + 1;
    }
    return false;
}

int LineNumberAt(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// The whole text is trimmed before matching, so white space around the blocks is allowed.
Result<std::vector<RepairPatchBlock>> ParseRepairPatch(std::string_view patch) {
    std::string normalised = toLf(patch);
    std::string_view text = text::TrimSpace(normalised);
    const RE2& re = blockExpression();

    std::vector<RepairPatchBlock> blocks;
    std::string rest;  // the text with every block removed
    std::size_t pos = 0;
    std::array<re2::StringPiece, 3> groups;
    // Every match contains its markers, so pos always moves forward and the loop ends.
    while (pos <= text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, groups.data(), 3)) {
        auto matchStart = static_cast<std::size_t>(groups[0].data() - text.data());
        rest.append(text.substr(pos, matchStart - pos));
        blocks.push_back({trimOneTrailingNewline(groups[1]), trimOneTrailingNewline(groups[2])});
        pos = matchStart + groups[0].size();
    }
    if (blocks.empty())
        return Fail(std::string(kMsgNoPatch));
    rest.append(text.substr(pos));
    // Anything other than white space between or around the blocks rejects the whole patch.
    if (!isBlank(rest))
        return Fail(std::string(kMsgUnrecognised));
    // A marker inside a fragment means the blocks were not written as pairs: a missing closing marker
    // swallowed its neighbour, so what looks like one block is really a broken patch.
    for (const auto& block : blocks)
        if (ContainsMarkerLine(block.before) || ContainsMarkerLine(block.after))
            return Fail(std::string(kMsgUnrecognised));
    return blocks;
}

// Every fragment is located in the unpatched code before anything is written, so a patch either
// applies whole or not at all.
Result<AppliedCode> ApplyRepairPatch(std::string_view currentCode, std::string_view patch) {
    std::string code = toLf(currentCode);
    auto blocks = TRY(ParseRepairPatch(patch));
    auto located = TRY(locate(code, blocks));

    AppliedCode applied;
    std::string& out = applied.code;
    // Byte offsets in out. Line numbers are worked out only after out is finished, which is safe
    // because out is only ever appended to.
    std::vector<std::pair<std::size_t, std::size_t>> written;  // first and last byte of each replacement
    std::size_t copied = 0;
    for (const auto& item : located) {
        out.append(code, copied, item.start - copied);
        std::size_t newStart = out.size();
        out.append(item.block->after);
        copied = item.end;
        // A deletion marks the line where the code closed up.
        written.emplace_back(newStart, item.block->after.empty() ? newStart : out.size() - 1);
    }
    out.append(code, copied);
    // A patch that would leave only white space is refused, and the caller keeps the old code.
    if (isBlank(out))
        return Fail(std::string(kMsgEmptyResult));
    for (auto [first, last] : written)
        applied.changed.push_back({LineNumberAt(out, first), LineNumberAt(out, last)});
    return applied;
}

// Blank generated code changes nothing and reports no ranges, though current still comes back with
// LF endings.
AppliedCode ApplyGeneratedCode(std::string_view currentCode, std::string_view generatedCode) {
    std::string current = toLf(currentCode);
    std::string generatedLf = toLf(generatedCode);
    std::string_view generated = text::TrimSpace(generatedLf);
    if (generated.empty())
        return {std::move(current), {}};
    std::string code;
    if (!isBlank(current)) {
        // Trailing newlines are cut before "\n\n\n" is added, so exactly two empty lines separate
        // the old code from the new. find_last_not_of cannot return npos here because current is
        // not blank.
        code = current.substr(0, current.find_last_not_of('\n') + 1);
        code += "\n\n\n";
    }
    std::size_t prefix = code.size();
    code.append(generated);
    ChangedLineRange range{LineNumberAt(code, prefix), LineNumberAt(code, code.size())};
    return {std::move(code), {range}};
}

}  // namespace glyphwick::ai::patch
