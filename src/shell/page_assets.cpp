/*
 * Serves the page's embedded build files by URL path. FindPageAsset trims the query and fragment,
 * maps the root to the index page, and looks the path up in the generated file table. It then
 * pairs the file's bytes with a media type that PageMediaType picks from the file's extension.
 */
#include "shell/page_assets.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.h"
#include "shell/page_files.h"

namespace glyphwick::shell {

std::string_view PageMediaType(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // A dot counts only when it comes after the last slash, so "/v1.2/app" has no extension and
    // gets the generic binary type.
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    // The key includes the dot and is compared in lower case, so "/LOGO.PNG" still maps to
    // image/png.
    std::string ext = text::ToLowerAscii(path.substr(dot));
    for (auto [e, type] : kTypes)
        if (e == ext)
            return type;
    return "application/octet-stream";
}

std::optional<PageAsset> FindPageAsset(std::string_view urlPath) {
    urlPath = urlPath.substr(0, urlPath.find_first_of("?#"));
    if (urlPath.empty() || urlPath == "/")
        urlPath = "/index.html";
    // The table is scanned in order, and the first entry whose path matches exactly wins; a path
    // not in the table, such as "/missing.js", yields no asset.
    const auto* files = detail::kPageFiles;
    const auto* end = files + detail::kPageFileCount;
    auto it = std::find_if(files, end, [&](const detail::PageFile& f) { return urlPath == f.path; });
    if (it == end)
        return std::nullopt;
    return PageAsset{std::string_view(it->begin, static_cast<std::size_t>(it->end - it->begin)),
                     PageMediaType(it->path)};
}

}  // namespace glyphwick::shell
