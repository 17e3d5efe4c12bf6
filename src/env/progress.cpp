#include "env/progress.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/text.h"

namespace glyphwick::env {

namespace {

constexpr std::size_t kMaxPending = 512;

const RE2& percentPattern() {
    static const RE2 re(R"((?:^|\D)(\d{1,3})%(?:$|\D))");
    return re;
}

// The last of the non-overlapping matches, searched the way a find-all does (the line start only
// counts at the start of the line).
std::string_view lastPercentDigits(std::string_view line) {
    const RE2& re = percentPattern();
    std::string_view last;
    std::size_t pos = 0;
    re2::StringPiece groups[2];
    while (pos <= line.size() && re.Match(line, pos, line.size(), RE2::UNANCHORED, groups, 2)) {
        last = std::string_view(groups[1].data(), groups[1].size());
        pos = static_cast<std::size_t>(groups[0].data() + groups[0].size() - line.data());
    }
    return last;
}

}  // namespace

OrderedJson ToJson(const Progress& progress) {
    return OrderedJson{{"stage", progress.Stage}, {"message", progress.Message}, {"percent", progress.Percent}};
}

void ArchiveProgressParser::Write(std::string_view chunk) {
    // 7-Zip erases its progress line with backspaces when writing into a pipe; treat them, like carriage
    // returns, as the end of an update.
    for (char c : chunk)
        pending_.push_back(c == '\r' || c == '\b' ? '\n' : c);
    std::size_t newline;
    while ((newline = pending_.find('\n')) != std::string::npos) {
        consume(text::TrimSpace(std::string_view(pending_).substr(0, newline)));
        pending_.erase(0, newline + 1);
    }
    if (pending_.size() > kMaxPending)
        Flush();
}

void ArchiveProgressParser::Flush() {
    consume(text::TrimSpace(pending_));
    pending_.clear();
}

void ArchiveProgressParser::consume(std::string_view line) {
    if (line.empty() || !onProgress_)
        return;
    std::string_view digits = lastPercentDigits(line);
    int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return;
    value = std::clamp(value, 0, 100);
    const int mapped = 24 + static_cast<int>(value * 62.0 / 100.0);
    if (mapped <= lastPercent_)
        return;
    lastPercent_ = mapped;
    onProgress_(Progress{"extracting", fmt::format("Extracting runtime {}%", value), mapped});
}

}  // namespace glyphwick::env
