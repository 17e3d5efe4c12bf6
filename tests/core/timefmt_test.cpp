#include "core/timefmt.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace glyphwick {
namespace {

TEST(TimeFormat, RFC3339WithLocalOffset) {
    using namespace std::chrono;
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    auto t = sys_days{year{2026} / 12 / 16} + 1h + 2min + 3s + 999ms;
    struct Case { const char* zone; std::string_view want; };
    for (auto [zone, want] : std::initializer_list<Case>{{"UTC0", "2026-12-16T01:02:03Z"},
                                                         {"CST-8", "2026-12-16T09:02:03+08:00"},
                                                         {"NST+3:30", "2026-12-15T21:32:03-03:30"}}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        EXPECT_EQ(timefmt::RFC3339Local(t), want) << zone;
    }
    old ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace glyphwick
