/*
 * Keeps each scene's markdown note and its pictures folder on disk. Pictures arrive as base64 data
 * URLs. Each one is decoded, checked against the size limit and written under a numbered,
 * exclusively created name, and a markdown image link to it is appended to the note. Reads return
 * the note together with every regular file of the pictures folder as a data URL. Store methods
 * work under the writes_ lock and read or bump the note's revision, and any picture path the page
 * names is cleaned and confined to the assets folder first.
 */
#include "store/notes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "platform/atomicfile/atomic_file.h"
#include "core/fs.h"
#include "core/text.h"
#include "core/base64.h"
#include "platform/mediatypes/mediatypes.h"
#include "layout/scene_files.h"
#include "layout/scene_names.h"
#include "store/scene_store.h"

namespace glyphwick::store {

namespace stdfs = std::filesystem;

namespace {

// This is the mode for note and picture files; nextAssetFilename also applies it with fchmod,
// which the umask does not narrow.
constexpr auto kFilePerms = stdfs::perms(0644);
constexpr std::string_view kDataPrefix = "data:";
constexpr std::string_view kBase64Suffix = ";base64";
constexpr std::string_view kDefaultBase = "image";
constexpr std::string_view kDefaultExtension = ".png";
// After this many taken numbers, nextAssetFilename gives up instead of searching further.
constexpr int kMaxAssetNumber = 1'000'000;

// The extension of the last element of a name whose separators may be either slash.
std::string_view extensionOf(std::string_view name) {
    // It looks for the last dot or separator in one search. For "a.b/c" the last hit is '/', so
    // there is no extension. For "dir\\pic.JPG" it is ".JPG", with the dot and the original case.
    auto dot = name.find_last_of("./\\");
    if (dot == std::string_view::npos || name[dot] != '.')
        return {};
    return name.substr(dot);
}

// Lexical cleaning of a '/'-separated path: repeated separators collapse, "." goes, ".." removes the
// element before it. Leading ".." of a relative path stay; nothing is left means ".".
std::string cleanPath(std::string_view path) {
    const bool rooted = path.starts_with('/');
    std::vector<std::string_view> kept;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto element = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (element.empty() || element == ".")
            continue;
        // A ".." pops the last kept element unless that element is itself "..". So "a/../../b"
        // gives "../b", "../a" stays "../a", and "/../a" gives "/a" because a rooted path drops a
        // leading "..".
        if (element != "..")
            kept.push_back(element);
        else if (!kept.empty() && kept.back() != "..")
            kept.pop_back();
        else if (!rooted)
            kept.push_back(element);
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i)
        out.append(i ? "/" : "").append(kept[i]);
    // Both "" and "a/.." give ".", which resolveAssetPath rejects as an empty path.
    return out.empty() ? "." : out;
}

bool isRegularFile(const stdfs::directory_entry& entry) {
    // An entry whose stat fails is skipped just like any file that is not regular.
    auto st = fs::Stat(entry.path());
    return st && st->type() == stdfs::file_type::regular;
}

}  // namespace

std::string PictureTooLargeMessage(std::string_view name, std::string_view outcome) {
    // kMaxPictureBytes >> 20 is the limit in whole MiB, rounded down. An empty name gives the
    // message without a quoted picture name.
    const auto limit = fmt::format("超过 {} MiB，{}", kMaxPictureBytes >> 20, outcome);
    return name.empty() ? "图片" + limit : fmt::format("图片 {} {}", text::Quote(name), limit);
}

Result<std::optional<std::string>> OversizedPicture(const stdfs::path& sceneDir) {
    const auto assetsDir = sceneDir / layout::kAssetsDir;
    struct stat st {};
    // lstat, not stat, so a symbolic link in place of the assets folder is not followed. Anything
    // that is not a real directory counts as holding no oversized picture.
    if (::lstat(assetsDir.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        return Fail(Error::FromErrno("lstat", fs::PathText(assetsDir), errno));
    }
    if (!S_ISDIR(st.st_mode))
        return std::nullopt;
    for (const auto& entry : TRY(fs::ListDir(assetsDir))) {
        // Each entry is also checked with lstat, so links are not followed. The first regular file
        // over the limit that the listing yields is returned by its file name.
        if (::lstat(entry.path().c_str(), &st) != 0)
            return Fail(Error::FromErrno("lstat", fs::PathText(entry.path()), errno));
        if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxPictureBytes)
            return entry.path().filename().string();
    }
    return std::nullopt;
}

Result<DecodedImage> decodeDataUrl(std::string_view dataUrl) {
    if (!dataUrl.starts_with(kDataPrefix))
        return Fail("unsupported image payload");
    // The expected shape is "data:<type>;base64,<payload>". The first comma splits header from
    // payload, since base64 text holds no comma. For example, "data:image/png;base64,AAAA" gives
    // the media type "image/png".
    auto comma = dataUrl.find(',');
    if (comma == std::string_view::npos)
        return Fail("invalid data URL");
    auto header = dataUrl.substr(0, comma);
    if (!header.ends_with(kBase64Suffix))
        return Fail("only base64 image payloads are supported");
    auto mediaType = header.substr(kDataPrefix.size(), header.size() - kDataPrefix.size() - kBase64Suffix.size());
    DecodedImage image;
    image.bytes = TRY(base64::Decode(dataUrl.substr(comma + 1)));
    // If this extension comes back empty, assetName falls back to the extension of the input name.
    image.extension = mediatypes::ExtensionForType(mediaType);
    return image;
}

std::string encodeDataUrl(std::string_view fileName, std::string_view content) {
    // The type comes from the name's extension together with the bytes. The reserve counts the
    // prefix, the type, the 8 characters of ";base64," and the encoded length.
    auto type = mediatypes::TypeForFile(extensionOf(fileName), content);
    std::string url;
    url.reserve(kDataPrefix.size() + type.size() + 8 + base64::EncodedLength(content.size()));
    url.append(kDataPrefix).append(type).append(";base64,");
    base64::AppendEncoded(url, content);
    return url;
}

AssetName assetName(std::string_view inputName, std::string_view typeExtension) {
    AssetName out;
    // For input "My Pic.JPG" with no type extension, the base is the sanitized name without its
    // extension and the extension is ".jpg". A type extension such as "png" takes precedence and
    // gains a leading dot.
    out.base = layout::stripExtension(layout::sanitizeAssetName(inputName));
    if (out.base.empty())
        out.base = kDefaultBase;
    out.extension = typeExtension.empty() ? text::ToLowerAscii(extensionOf(inputName)) : std::string(typeExtension);
    if (out.extension.empty())
        out.extension = kDefaultExtension;
    if (!out.extension.starts_with('.'))
        out.extension = fmt::format(".{}", out.extension);
    return out;
}

std::string assetFileName(int number, const AssetName& name) {
    // The prefix is zero-padded to three digits and grows beyond that: 7 gives "007-image.png" and
    // 1234 gives "1234-image.png".
    return fmt::format("{:03d}-{}{}", number, name.base, name.extension);
}

Result<std::string> nextAssetFilename(const stdfs::path& assetsDir, std::string_view inputName,
                                      std::string_view extension) {
    const auto name = assetName(inputName, extension);
    // A NUL byte would cut the file name short: the link would name a file that was never written.
    if (name.base.find('\0') != std::string::npos || name.extension.find('\0') != std::string::npos)
        return Fail(fmt::format("picture name {} is not allowed", text::Quote(inputName)));
    // Numbers are tried from 1 upward, and an EEXIST result moves on to the next one. The name
    // returned therefore already exists as an empty file that the caller fills.
    for (int n = 1; n <= kMaxAssetNumber; ++n) {
        auto fileName = assetFileName(n, name);
        auto path = assetsDir / fileName;
        // Created exclusively, so that two pastes at the same moment never write into one file.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(kFilePerms));
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return Fail(Error::FromErrno("open", path.string(), errno));
        }
        ::fchmod(fd, static_cast<mode_t>(kFilePerms));
        ::close(fd);
        return fileName;
    }
    return Fail(fmt::format("no free asset file name for {}{} in {}", name.base, name.extension, assetsDir.string()));
}

std::string imageLink(std::string_view alt, std::string_view relativePath) {
    return fmt::format("![{}]({})", alt, relativePath);
}

std::string appendNoteLinks(std::string_view note, const std::vector<std::string>& links) {
    // Trailing line breaks are trimmed, and each link is added after a blank line. For example,
    // "Text\n\n\n" with links L1 and L2 gives "Text\n\nL1\n\nL2". An empty note starts directly
    // with L1.
    auto end = note.find_last_not_of("\r\n");
    std::string out(end == std::string_view::npos ? std::string_view() : note.substr(0, end + 1));
    for (const auto& link : links)
        out.append(out.empty() ? "" : "\n\n").append(link);
    return out;
}

Result<stdfs::path> resolveAssetPath(const stdfs::path& sceneDir, std::string_view relativePath) {
    // Backslashes separate too: the page may hand over a path written the Windows way.
    // A NUL byte would cut the path short and make it name another file.
    if (relativePath.find('\0') != std::string_view::npos)
        return Fail(fmt::format("asset path {} is not allowed", text::Quote(relativePath)));
    std::string slashed(relativePath);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    auto cleaned = cleanPath(slashed);
    if (cleaned == ".")
        return Fail("asset path is empty");
    std::string_view assets = layout::kAssetsDir;
    // The cleaned path must be the assets folder itself or lie below it. "assets/../x" cleans to
    // "x" and fails, and "/assets/x" keeps its root and fails too. "assets/./a.png" becomes
    // "assets/a.png" and passes.
    if (cleaned != assets && !(cleaned.starts_with(assets) && cleaned[assets.size()] == '/'))
        return Fail("asset path must stay inside assets directory");
    // Cleaning has resolved every "..", so this only guards against a change to the rules above.
    std::string_view inside = std::string_view(cleaned).substr(assets.size());
    if (inside == "/.." || inside.starts_with("/../"))
        return Fail("asset path escapes assets directory");
    return sceneDir / cleaned;
}

Result<NoteDocument> Store::ReadNote(std::string_view name) {
    auto workspace = TRY(workspaces_.Current());
    return ReadNote(workspace, name);
}

Result<NoteDocument> Store::ReadNote(const layout::WorkspaceLease& workspace, std::string_view name) {
    auto scene = TRY(scenePath(workspace, name));
    // The scene path is resolved before locking, and the read itself runs under writes_ so it does
    // not interleave with a save or picture write of this store.
    std::lock_guard lock(writes_);
    return readNoteLocked(scene.dir);
}

// The caller must hold writes_. A missing note file reads as empty text.
Result<NoteDocument> Store::readNoteLocked(const stdfs::path& sceneDir) {
    NoteDocument doc;
    doc.revision = revisions_.Current(sceneDir, ScenePart::Note);
    doc.markdown = TRY(fs::ReadFileIfExists(sceneDir / layout::kNoteFile)).value_or("");
    const auto assetsDir = sceneDir / layout::kAssetsDir;
    // A read creates nothing: a missing folder (of the scene or of its pictures) has no pictures.
    if (!TRY(fs::Exists(assetsDir)))
        return doc;
    // Only regular files: a link could lead out of the scene, a pipe would never end.
    for (const auto& entry : TRY(fs::ListDir(assetsDir))) {
        if (!isRegularFile(entry))
            continue;
        auto fileName = entry.path().filename().string();
        NoteImage image;
        // Each picture is described from its file name: alt drops the extension, and relativePath
        // is the assets-folder path that the note's links use.
        image.alt = layout::stripExtension(fileName);
        // A single unreadable picture fails the whole read.
        image.dataUrl = TRY(pictures_.DataUrl(entry.path()));
        image.relativePath = fmt::format("{}/{}", layout::kAssetsDir, fileName);
        image.name = std::move(fileName);
        doc.images.push_back(std::move(image));
    }
    return doc;
}

Result<std::int64_t> Store::SaveNote(std::string_view name, std::string_view markdown) {
    auto workspace = TRY(workspaces_.Current());
    auto scene = TRY(scenePath(workspace, name));
    std::lock_guard lock(writes_);
    // Saving creates the assets folder, and any missing parent, before the note is written.
    TRY(fs::CreateDirectories(scene.dir / layout::kAssetsDir));
    // Replaced as a whole: a failed write must not cost the user the note they had.
    TRY(atomicfile::Write(scene.dir / layout::kNoteFile, markdown, kFilePerms));
    // It returns the new note revision that Written records for this scene.
    return revisions_.Written(scene.dir, ScenePart::Note);
}

Result<NoteDocument> Store::AddNoteImages(std::string_view name, const std::vector<NoteImageInput>& images) {
    auto workspace = TRY(workspaces_.Current());
    auto scene = TRY(scenePath(workspace, name));
    std::lock_guard lock(writes_);
    const auto assetsDir = scene.dir / layout::kAssetsDir;
    TRY(fs::CreateDirectories(assetsDir));
    // The note is read once, before any picture is written, and all the new links are appended to
    // this text at the end.
    auto note = TRY(fs::ReadFileIfExists(scene.dir / layout::kNoteFile)).value_or("");
    std::vector<std::string> links;
    for (const auto& input : images) {
        // Entries with a blank data URL are skipped; any failure below ends the call with its
        // error.
        if (text::TrimSpace(input.dataUrl).empty())
            continue;
        auto decoded = TRY(decodeDataUrl(input.dataUrl));
        // The limit applies to the decoded bytes, not to the longer base64 text.
        if (decoded.bytes.size() > kMaxPictureBytes)
            return Fail(PictureTooLargeMessage(text::TrimSpace(input.name), "未添加"));
        // The file name is claimed first, and then the bytes are written into that empty file.
        auto fileName = TRY(nextAssetFilename(assetsDir, input.name, decoded.extension));
        if (auto written = fs::WriteFile(assetsDir / fileName, decoded.bytes, kFilePerms); !written) {
            ::unlink((assetsDir / fileName).c_str());  // no half picture stays behind
            return Fail(written.error());
        }
        // A blank alt falls back to the file name without its extension, for example "001-image".
        std::string alt(text::TrimSpace(input.alt));
        if (alt.empty())
            alt = layout::stripExtension(fileName);
        links.push_back(imageLink(alt, fmt::format("{}/{}", layout::kAssetsDir, fileName)));
    }
    // The note is rewritten only when at least one link was made. The revision is bumped in every
    // case, and the fresh read returns the full note with every picture.
    if (!links.empty())
        TRY(atomicfile::Write(scene.dir / layout::kNoteFile, appendNoteLinks(note, links), kFilePerms));
    revisions_.Written(scene.dir, ScenePart::Note);
    return readNoteLocked(scene.dir);
}

Result<NoteDocument> Store::RemoveNoteImage(std::string_view name, std::string_view relativePath) {
    auto workspace = TRY(workspaces_.Current());
    auto scene = TRY(scenePath(workspace, name));
    // The page's path is cleaned and confined to the assets folder before the lock is taken.
    auto path = TRY(resolveAssetPath(scene.dir, relativePath));
    std::lock_guard lock(writes_);
    // A picture that is already gone is not an error, so a repeated removal still succeeds; any
    // other failure is passed on.
    if (auto removed = fs::Remove(path); !removed && !removed.error().IsNotExist())
        return Fail(removed.error());
    revisions_.Written(scene.dir, ScenePart::Note);
    return readNoteLocked(scene.dir);
}

}  // namespace glyphwick::store
