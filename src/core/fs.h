#pragma once
// File-system helpers that report failures as Error values with the system's description.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace glyphwick::fs {

namespace stdfs = std::filesystem;

// An open file descriptor, closed when it goes out of scope unless released.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    int release();

private:
    int fd_;
};

// Status of an entry without following a final symbolic link; a missing entry is an error whose
// IsNotExist() is true.
Result<stdfs::file_status> Stat(const stdfs::path& path);
// true/false for present/absent; any other failure is an error.
Result<bool> Exists(const stdfs::path& path);
Result<bool> IsDirectory(const stdfs::path& path);

Result<std::string> ReadFile(const stdfs::path& path);
// A missing file reads as nullopt; other failures are errors.
Result<std::optional<std::string>> ReadFileIfExists(const stdfs::path& path);
// Writes in place (create or truncate) and sets the permissions of a newly created file.
Status WriteFile(const stdfs::path& path, std::string_view data, stdfs::perms perms = stdfs::perms(0644));

// Writes all of data to an open descriptor, retrying short writes; path names it in errors.
Status WriteAll(int fd, std::string_view data, const stdfs::path& path);

Status CreateDirectories(const stdfs::path& path);
Status CreateDirectory(const stdfs::path& path);  // fails when it exists
Status Rename(const stdfs::path& from, const stdfs::path& to);
Status RemoveAll(const stdfs::path& path);        // a missing entry counts as removed
Status Remove(const stdfs::path& path);           // a missing entry is an error
Result<std::vector<stdfs::directory_entry>> ListDir(const stdfs::path& path);  // sorted by name, bytewise

// The first free entry in dir: name itself, then "%s 副本%d" with 2, 3, ... Only a "does not exist"
// answer counts as free; the search is bounded and then reports the last error it met.
Result<stdfs::path> NextAvailablePath(const stdfs::path& dir, std::string_view name);
// Same search over names, with a custom test of whether a name is taken.
template <typename Taken>
Result<std::string> NextFreeName(std::string_view name, Taken&& taken);

std::string CopyName(std::string_view name, int n);  // "%s 副本%d"

// Paths are UTF-8 everywhere; these avoid locale-dependent conversions.
inline std::string PathText(const stdfs::path& p) { return p.string(); }

}  // namespace glyphwick::fs

namespace glyphwick::fs {

inline constexpr int kMaxCopyNumber = 10000;

template <typename Taken>
Result<std::string> NextFreeName(std::string_view name, Taken&& taken) {
    std::optional<Error> lastError;
    for (int n = 1; n <= kMaxCopyNumber; ++n) {
        std::string candidate = n == 1 ? std::string(name) : CopyName(name, n);
        Result<bool> isTaken = taken(candidate);
        if (!isTaken) {
            lastError = isTaken.error();
            continue;
        }
        if (!*isTaken)
            return candidate;
    }
    if (lastError)
        return std::unexpected(*lastError);
    return Fail("no free name for " + std::string(name));
}

}  // namespace glyphwick::fs
