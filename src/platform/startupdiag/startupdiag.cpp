/*
 * Builds the start-up failure text around a message, and writes a title and text to standard
 * error, flushing at once.
 */
#include "platform/startupdiag/startupdiag.h"

#include <cstdio>

#include <fmt/format.h>

namespace glyphwick::startupdiag {

std::string StartupErrorText(std::string_view message) {
    return fmt::format("{}\n\nError: {}", "Glyphwick failed to start.", message);
}

void PrintStartupError(std::string_view title, std::string_view text) {
    fmt::print(stderr, "{}\n{}\n", title, text);
    std::fflush(stderr);
}

}  // namespace glyphwick::startupdiag
