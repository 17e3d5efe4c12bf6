/*
 * Formats a system_clock time as RFC 3339 text in the local zone or in UTC, and parses such text
 * back to a time point. Both formatters floor to whole seconds first, so any sub-second part is
 * dropped and never rounded up. The parser accepts an optional fraction but discards it, and
 * subtracts the stated offset to get the UTC instant.
 */
#include "core/timefmt.h"

#include <cstdio>
#include <ctime>
#include <string_view>

#include <fmt/format.h>

namespace glyphwick::timefmt {

std::string RFC3339Local(std::chrono::system_clock::time_point t) {
    // Flooring first means 09:30:00.999 prints as 09:30:00, never as 09:30:01.
    std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char buf[32];
    // strftime returns the number of characters it wrote (19 for this format), and that count
    // bounds the view.
    std::string_view dateTime(buf, std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local));
    // Seconds east of UTC as filled in by localtime_r, for example 28800 for +08:00.
    long offset = local.tm_gmtoff;
    // A zero offset is written as Z, so on a machine set to UTC this text equals RFC3339UTC's.
    if (offset == 0)
        return fmt::format("{}Z", dateTime);
    char sign = offset < 0 ? '-' : '+';
    // Works on the magnitude so both parts print unsigned: -19800 becomes 19800, which is 5 hours
    // and 330 % 60 = 30 minutes, giving -05:30.
    offset = offset < 0 ? -offset : offset;
    return fmt::format("{}{}{:02d}:{:02d}", dateTime, sign, offset / 3600, offset / 60 % 60);
}

std::string RFC3339UTC(std::chrono::system_clock::time_point t) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char buf[32];
    // The Z is part of the format, so no offset is computed here.
    return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc));
}

std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view s) {
    // The shortest accepted form is 19 characters of date and time plus Z. Anything longer than 64
    // characters is refused before it is scanned.
    if (s.size() < 20 || s.size() > 64)
        return std::nullopt;
    // Reads n decimal digits starting at `at`. Callers ask only for the first 19 characters or the
    // last 5, so the size check above keeps every index in range.
    auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9')
                return std::nullopt;
            value = value * 10 + (s[i] - '0');
        }
        return value;
    };
    auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
         sec = digits(17, 2);
    // A lowercase t is accepted as the date-time separator, and likewise z below.
    if (!y || !mo || !d || !h || !mi || !sec || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
        s[13] != ':' || s[16] != ':')
        return std::nullopt;
    std::string_view rest = s.substr(19);
    if (rest.starts_with('.')) {
        rest.remove_prefix(1);
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9')
            rest.remove_prefix(1);
    }
    long offset = 0;
    if (rest == "Z" || rest == "z") {
        offset = 0;
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        // Here rest is the last 6 characters, so the offset hours start at s.size()-5 and the
        // minutes at s.size()-2; +08:00 gives 8 and 0.
        auto oh = digits(s.size() - 5, 2), om = digits(s.size() - 2, 2);
        if (!oh || !om || *oh > 23 || *om > 59)
            return std::nullopt;
        // +08:00 gives 28800 seconds, and the instant is the written local time minus this.
        offset = (rest[0] == '-' ? -1 : 1) * (*oh * 3600L + *om * 60L);
    } else {
        return std::nullopt;
    }
    std::chrono::year_month_day date{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*mo)),
                                     std::chrono::day(static_cast<unsigned>(*d))};
    // The clock counts nanoseconds in 64 bits, about 292 years either side of 1970: a date past that
    // range would overflow, and none of ours (expiries, check times) lies there.
    if (!date.ok() || *y < 1900 || *y > 2200 || *h > 23 || *mi > 59 || *sec > 60)
        return std::nullopt;
    // Example: 2026-12-16T09:30:00+08:00 is 09:30 on that day minus 28800 s, which is 01:30 UTC.
    return std::chrono::sys_days(date) + std::chrono::hours(*h) + std::chrono::minutes(*mi) +
           std::chrono::seconds(*sec) - std::chrono::seconds(offset);
}

}  // namespace glyphwick::timefmt
