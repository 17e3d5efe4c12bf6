#pragma once
// The start-up error box: failures before or while the window runs never reach the page.

#include <string>
#include <string_view>

namespace glyphwick::startupdiag {

inline constexpr std::string_view kTitle = "Glyphwick Startup Error";

// "Glyphwick failed to start.\n\nError: <message>"
std::string StartupErrorText(std::string_view message);

// A modal error dialog with one OK button when a display can be opened, else the title and text on
// standard error. Returns when the user has closed the dialog.
void ShowStartupError(std::string_view title, std::string_view text);
// Standard error only (headless use).
void PrintStartupError(std::string_view title, std::string_view text);

}  // namespace glyphwick::startupdiag
