#pragma once
// The start-up error box: failures before or while the window runs never reach the page.

#include <string>
#include <string_view>

namespace glyphwick::startupdiag {

inline constexpr std::string_view kTitle = "Glyphwick Startup Error";

// "Glyphwick failed to start.\n\nError: <message>"
std::string StartupErrorText(std::string_view message);

// The title and text on standard error. The box itself (a modal dialog with one OK button) is drawn
// by the window module: shell::window::ShowStartupError.
void PrintStartupError(std::string_view title, std::string_view text);

}  // namespace glyphwick::startupdiag
