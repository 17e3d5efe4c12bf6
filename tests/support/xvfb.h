#pragma once
// One Xvfb per test program, started on first use with -noreset and stopped at exit. Sets DISPLAY.

#include <string>

namespace glyphwick::testing {

// Returns the display name (":N"). A test that needs a display calls this; when Xvfb cannot start
// the call fails the test with the reason rather than skipping it.
std::string EnsureXvfb();

}  // namespace glyphwick::testing
