#pragma once
#include <string_view>

namespace glyphwick::version {

// The build's version setting; a build without one counts as "0.0.4.8".
std::string_view Current();

}  // namespace glyphwick::version
