/*
 * Tests RFC 3339 formatting in the local zone and in UTC, and strict RFC 3339 parsing. The local
 * test switches the TZ environment variable with tzset for each case and restores it afterwards,
 * so it changes process-wide state while it runs.
 */
#include "core/timefmt.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace glyphwick {
namespace {

TEST(TimeFormat, RFC3339WithLocalOffset) {
    using namespace std::chrono;
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    // The 999 ms are dropped, not rounded, in every expected output.
    auto t = sys_days{year{2026} / 12 / 16} + 1h + 2min + 3s + 999ms;
    struct Case { const char* zone; std::string_view want; };
    // POSIX TZ offsets count hours west of UTC, so CST-8 is eight hours ahead and NST+3:30 three
    // and a half behind, which moves the date back to the 15th.
    for (auto [zone, want] : std::initializer_list<Case>{{"UTC0", "2026-12-16T01:02:03Z"},
                                                         {"CST-8", "2026-12-16T09:02:03+08:00"},
                                                         {"NST+3:30", "2026-12-15T21:32:03-03:30"}}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        EXPECT_EQ(timefmt::RFC3339Local(t), want) << zone;
    }
    // Restore the caller's TZ, or unset it if there was none, so later tests see the original
    // zone.
    old ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
}

TEST(TimeFormat, ParsesRFC3339AndWritesUTC) {
    using namespace std::chrono;
    const sys_seconds t = sys_days{year{2026} / 12 / 16} + 1h + 2min + 3s;
    EXPECT_EQ(timefmt::RFC3339UTC(t + 400ms), "2026-12-16T01:02:03Z");
    struct Case { std::string_view in; std::optional<sys_seconds> want; };
    // Accepted are Z or a numeric offset, lowercase t and z, and fractional seconds; refused are a
    // space separator, an impossible date, hour 24, a missing or one-digit offset hour, offset
    // minutes 99, a signed year and the years 1049 and 2262, while 1900 and 2200 parse.
    for (auto [in, want] : std::initializer_list<Case>{
             {"2026-12-16T01:02:03Z", t},
             {"2026-12-16T09:02:03+08:00", t},
             {"2026-12-15T21:32:03.25-03:30", t},
             {"2026-12-16t01:02:03z", t},
             {"2026-12-16 01:02:03Z", std::nullopt},
             {"2026-02-30T01:02:03Z", std::nullopt},
             {"2026-12-16T24:02:03Z", std::nullopt},
             {"2026-12-16T01:02:03", std::nullopt},
             {"2026-12-16T01:02:03+8:00", std::nullopt},
             {"+026-12-16T01:02:03Z", std::nullopt},
             {"2026-12-16T01:02:03+08:99", std::nullopt},
             {"1049-01-01T00:00:00Z", std::nullopt},
             {"2262-04-12T00:00:00Z", std::nullopt},
             {"1900-01-01T00:00:00Z", sys_days{year{1900} / 1 / 1}},
             {"2200-12-31T23:59:59Z", sys_days{year{2200} / 12 / 31} + 23h + 59min + 59s},
             {"", std::nullopt}}) {
        auto got = timefmt::ParseRFC3339(in);
        ASSERT_EQ(got.has_value(), want.has_value()) << in;
        if (want) {
            // Fractions are allowed in the input, so the result is floored to seconds before
            // comparing.
            EXPECT_EQ(floor<seconds>(*got), *want) << in;
        }
    }
}

}  // namespace
}  // namespace glyphwick
