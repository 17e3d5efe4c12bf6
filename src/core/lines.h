#pragma once
// Splits a child's output stream into lines for readers that look for marker lines. Not thread-safe:
// one reader thread feeds it.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace glyphwick {

class LineSplitter {
public:
    // onLine gets each line trimmed of surrounding white space. A line longer than maxLine is dropped
    // up to its line feed (and given as an empty line), so the pipe is always drained in bounded memory.
    explicit LineSplitter(std::function<void(std::string_view)> onLine, std::size_t maxLine = kDefaultMaxLine);
    void Write(std::string_view chunk);
    void Finish();  // the last line may lack a line feed

    static constexpr std::size_t kDefaultMaxLine = 1024 * 1024;

private:
    void line();
    std::function<void(std::string_view)> onLine_;
    std::size_t maxLine_;
    std::string line_;
    bool skipping_ = false;
};

}  // namespace glyphwick
