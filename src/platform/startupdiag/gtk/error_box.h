#pragma once
// The start-up error box drawn with GTK; part of the window module only.

#include <string_view>

namespace glyphwick::startupdiag {

// A modal error dialog with one OK button; returns when the user has closed it. False when no
// display could be opened (nothing was shown).
bool ShowErrorBox(std::string_view title, std::string_view text);

}  // namespace glyphwick::startupdiag
