/*
 * Builds a text stamp of a scene part's files and keeps, for each scene folder and part, the
 * revision taken together with that stamp. Written always takes a new number from the shared
 * counter. Current takes a new number only when no entry is kept or the stamp now differs, so a
 * revision moves when this program writes or when the files look different.
 */
#include "store/revisions.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/fs.h"
#include "layout/scene_files.h"

namespace glyphwick::store {

namespace stdfs = std::filesystem;

namespace {

void appendFileStamp(std::string& out, const stdfs::path& path) {
    struct stat st {};
    // lstat stamps a link as itself rather than as its target. A file that cannot be looked at
    // gets its name followed by a dash, so a part file that disappears or appears changes the
    // stamp.
    if (::lstat(path.c_str(), &st) != 0) {
        fmt::format_to(std::back_inserter(out), "{}:-;", path.filename().string());
        return;
    }
    fmt::format_to(std::back_inserter(out), "{}:{}:{}:{}.{}:{}.{};", path.filename().string(), st.st_ino, st.st_size,
                   st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

}  // namespace

std::string PartStamp(const stdfs::path& sceneDir, ScenePart part) {
    std::string out;
    if (part == ScenePart::Script) {
        appendFileStamp(out, layout::SceneScript(sceneDir));
        return out;
    }
    appendFileStamp(out, sceneDir / layout::kNoteFile);
    out += '|';
    // A folder that cannot be listed stamps as empty: the note's read reports why.
    if (auto entries = fs::ListDir(sceneDir / layout::kAssetsDir)) {
        for (const auto& entry : *entries)
            appendFileStamp(out, entry.path());
    }
    return out;
}

std::int64_t Revisions::Written(const stdfs::path& sceneDir, ScenePart part) {
    auto stamp = PartStamp(sceneDir, part);
    std::lock_guard lock(mu_);
    auto& entry = entries_[Key{sceneDir.string(), part}];
    entry = Entry{++last_, std::move(stamp)};
    return entry.revision;
}

std::int64_t Revisions::Current(const stdfs::path& sceneDir, ScenePart part) {
    auto stamp = PartStamp(sceneDir, part);
    std::lock_guard lock(mu_);
    auto& entry = entries_[Key{sceneDir.string(), part}];
    // An entry just made by operator[] has revision 0, which last_ never hands out because it is
    // incremented before use, so the first look at a part always takes a number.
    if (entry.revision == 0 || entry.stamp != stamp)
        entry = Entry{++last_, std::move(stamp)};
    return entry.revision;
}

void Revisions::Forget(const stdfs::path& sceneDir) {
    std::lock_guard lock(mu_);
    entries_.erase(Key{sceneDir.string(), ScenePart::Script});
    entries_.erase(Key{sceneDir.string(), ScenePart::Note});
}

}  // namespace glyphwick::store
