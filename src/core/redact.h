#pragma once
// Keeping a secret out of texts that may echo a request back (a service's error body, say).

#include <string>
#include <string_view>

namespace glyphwick::text {

inline constexpr std::string_view kSecretMask = "********";

// The text with every occurrence of the secret (as given and trimmed) replaced by kSecretMask. A
// secret shorter than four characters is left alone: it is no real key, and masking it would blot out
// letters all over the text.
std::string HideSecret(std::string text, std::string_view secret);

}  // namespace glyphwick::text
