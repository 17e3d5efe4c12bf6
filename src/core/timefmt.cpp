#include "core/timefmt.h"

#include <ctime>

namespace glyphwick::timefmt {

std::string RFC3339Local(std::chrono::system_clock::time_point t) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string text = buf;
    if (text.ends_with("+0000"))
        return text.substr(0, text.size() - 5) + "Z";
    text.insert(text.size() - 2, ":");
    return text;
}

}  // namespace glyphwick::timefmt
