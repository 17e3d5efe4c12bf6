#pragma once
// Scene notes and their pictures: note.md and the regular files of assets/. The page never sees disk
// paths: pictures arrive and leave as data URLs, with "assets/<file>" as their link target.
// The operations themselves are members of Store (scene_store.h); the helpers below are theirs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace glyphwick::store {

struct NoteImage {
    std::string name;          // file name in assets
    std::string alt;           // file name without its extension
    std::string dataUrl;       // the whole file, base64
    std::string relativePath;  // "assets/" + name
};

struct NoteDocument {
    std::vector<NoteImage> images;  // by file name, byte by byte
    std::string markdown;
    std::int64_t revision = 0;  // revisions.h
};

// The page's records: NoteImage {"name", "alt", "dataUrl", "relativePath"}, a list of them, and
// NoteDocument {"markdown", "images", "revision"}.
OrderedJson ToJson(const NoteImage& image);
OrderedJson ToJson(const std::vector<NoteImage>& images);
OrderedJson ToJson(const NoteDocument& note);

// One pasted picture; name and alt may be empty.
struct NoteImageInput {
    std::string name;
    std::string alt;
    std::string dataUrl;
};

struct DecodedImage {
    std::string bytes;
    std::string extension;  // from the media type; may be empty
};

// The largest picture a note takes, pasted or brought in by a package. Any photo or screenshot fits;
// a note's pictures are read and sent whole on every open, so anything larger only makes each open slow.
inline constexpr std::uint64_t kMaxPictureBytes = std::uint64_t{32} << 20;
// "图片 "<name>" 超过 32 MiB" (no name when it is empty), then "，" and what became of it.
std::string PictureTooLargeMessage(std::string_view name, std::string_view outcome);
// The name of the first regular file directly in the scene's assets folder that is larger than
// kMaxPictureBytes; none when every picture fits or there is no such folder. Links are not followed.
Result<std::optional<std::string>> OversizedPicture(const std::filesystem::path& sceneDir);

// "data:<type>;base64,<payload>" with line breaks in the payload allowed.
Result<DecodedImage> decodeDataUrl(std::string_view dataUrl);
// "data:<type>;base64,<content>", the type from the file's extension or else its content.
std::string encodeDataUrl(std::string_view fileName, std::string_view content);

// Base name and extension ("." included) of a new asset, from the picture's own name and the
// extension of its media type.
struct AssetName {
    std::string base;
    std::string extension;
};
AssetName assetName(std::string_view inputName, std::string_view typeExtension);
// "%03d-%s%s"
std::string assetFileName(int number, const AssetName& name);
// The first "%03d-<base><ext>" absent from assetsDir, counting from 1 so that gaps are filled. The
// file is created empty, exclusively, to hold the name against a paste at the same moment.
Result<std::string> nextAssetFilename(const std::filesystem::path& assetsDir, std::string_view inputName,
                                      std::string_view extension);

// "![alt](path)"
std::string imageLink(std::string_view alt, std::string_view relativePath);
// The note without its trailing line breaks, a blank line, then the links separated by blank lines.
std::string appendNoteLinks(std::string_view note, const std::vector<std::string>& links);

// The file a page-given relative path names, which must lie inside the scene's assets directory.
Result<std::filesystem::path> resolveAssetPath(const std::filesystem::path& sceneDir, std::string_view relativePath);

}  // namespace glyphwick::store
