#pragma once
// Revisions of the two parts of a scene the page edits: its script (main.py) and its note (note.md
// with the files of assets/). A revision is a number from one counter that only grows, taken anew by
// every write this program makes and by every change of another program that a later look notices,
// so one number names one content of one part of one scene: the page can tell a newer document from
// one it already holds or has since overwritten.
//
// Thread-safe: one mutex guards the counter and the table; the files are looked at outside it. A
// caller that wants a revision to name the content it reads beside it holds its own writes out
// meanwhile (the scene store does).
//
// Another program's change is noticed by the part's files' identity, size and times. A rewrite in
// place that keeps the size within one tick of the file clock can go unnoticed until the next change.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace glyphwick::store {

enum class ScenePart { Script, Note };

class Revisions {
public:
    // After a write by this program: a new revision, kept with the part's files as they are now.
    std::int64_t Written(const std::filesystem::path& sceneDir, ScenePart part);
    // The part's revision now: the kept one while its files look as they did when it was taken,
    // else a new one.
    std::int64_t Current(const std::filesystem::path& sceneDir, ScenePart part);
    // The scene folder was moved or deleted.
    void Forget(const std::filesystem::path& sceneDir);

private:
    struct Entry {
        std::int64_t revision = 0;
        std::string stamp;
    };
    using Key = std::pair<std::string, ScenePart>;

    std::mutex mu_;
    std::int64_t last_ = 0;
    std::map<Key, Entry> entries_;
};

// What the part's files look like: for each file its name, inode, size, modification and change time
// (a missing file has its own mark), the note's pictures by name.
std::string PartStamp(const std::filesystem::path& sceneDir, ScenePart part);

}  // namespace glyphwick::store
