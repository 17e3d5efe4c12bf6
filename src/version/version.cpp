/*
 * Reports the build's version, falling back to a fixed default.
 */
#include "version/version.h"

#ifndef GLYPHWICK_VERSION
#define GLYPHWICK_VERSION "0.0.4.8"
#endif

namespace glyphwick::version {

std::string_view Current() { return GLYPHWICK_VERSION; }

}  // namespace glyphwick::version
