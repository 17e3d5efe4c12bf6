/*
 * Collects bytes across Write calls in line_ until a line feed, then line() hands the trimmed text
 * to onLine_ and resets the state. Finish flushes the remainder. An overlong line sets skipping_,
 * which discards input until the next line feed.
 */
#include "core/lines.h"

#include "core/text.h"

namespace glyphwick {

LineSplitter::LineSplitter(std::function<void(std::string_view)> onLine, std::size_t maxLine)
    : onLine_(std::move(onLine)), maxLine_(maxLine) {}

void LineSplitter::Write(std::string_view chunk) {
    while (!chunk.empty()) {
        auto newline = chunk.find('\n');
        if (!skipping_) {
            // With no line feed, substr takes the whole chunk.
            line_.append(chunk.substr(0, newline));
            if (line_.size() > maxLine_) {
                line_.clear();
                // Clearing alone would keep the grown capacity; this frees it.
                line_.shrink_to_fit();
                skipping_ = true;
            }
        }
        if (newline == std::string_view::npos)
            return;
        line();
        chunk.remove_prefix(newline + 1);
    }
}

void LineSplitter::Finish() { line(); }

void LineSplitter::line() {
    // A skipped line is reported as empty.
    const std::string text(skipping_ ? std::string_view() : text::TrimSpace(line_));
    line_.clear();
    skipping_ = false;
    if (onLine_)
        onLine_(text);
}

}  // namespace glyphwick
