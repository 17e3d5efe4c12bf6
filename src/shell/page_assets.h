#pragma once
// The page's built files, embedded in the program at build time, and how both shells serve them.

#include <optional>
#include <string_view>

namespace glyphwick::shell {

struct PageAsset {
    std::string_view body;
    std::string_view mediaType;
};

// The embedded file at a URL path ("/" is "/index.html"; a query or fragment is ignored).
std::optional<PageAsset> FindPageAsset(std::string_view urlPath);

// Media type by file extension, for the kinds of files a built page holds.
std::string_view PageMediaType(std::string_view path);

// Scripts only from the program itself; WebAssembly compilation for the animation runtime; inline
// styles because the editor and the formula renderer set them at run time.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; worker-src 'self' blob:; "
    "object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

}  // namespace glyphwick::shell
