#pragma once
// Progress of runtime preparation, and the parser that turns 7-Zip's console output into it.

#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace glyphwick::env {

struct Progress {
    std::string Stage;
    std::string Message;
    int Percent = 0;
    bool operator==(const Progress&) const = default;
};
// {"stage", "message", "percent"}: the page's InitProgress record.
OrderedJson ToJson(const Progress& progress);

// Optional everywhere: an empty function means nobody listens.
using ProgressFn = std::function<void(const Progress&)>;

// Reads the extractor's percentages (24..86 overall) from its output, never going backwards. Not
// synchronised: feed it from one thread at a time.
class ArchiveProgressParser {
public:
    explicit ArchiveProgressParser(ProgressFn onProgress) : onProgress_(std::move(onProgress)) {}

    // Accepts a chunk of output; complete lines are consumed at once.
    void Write(std::string_view chunk);
    // Consumes whatever is left without a line break.
    void Flush();

private:
    void consume(std::string_view line);

    int lastPercent_ = -1;
    ProgressFn onProgress_;
    std::string pending_;
};

}  // namespace glyphwick::env
