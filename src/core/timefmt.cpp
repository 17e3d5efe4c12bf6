#include "core/timefmt.h"

#include <ctime>
#include <string_view>

#include <fmt/format.h>

namespace glyphwick::timefmt {

std::string RFC3339Local(std::chrono::system_clock::time_point t) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char buf[32];
    std::string_view dateTime(buf, std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local));
    long offset = local.tm_gmtoff;
    if (offset == 0)
        return fmt::format("{}Z", dateTime);
    char sign = offset < 0 ? '-' : '+';
    offset = offset < 0 ? -offset : offset;
    return fmt::format("{}{}{:02d}:{:02d}", dateTime, sign, offset / 3600, offset / 60 % 60);
}

}  // namespace glyphwick::timefmt
