/*
 * Replaces a file in one step: Write gives the target an explicit parent folder and creates that
 * folder. It then takes a TempFile through Create, Fill and MoveTo in that order, and finally
 * flushes the folder. TempFile owns both a descriptor and a name, and its destructor closes the
 * one and unlinks the other. Each step hands over what it finished, so an early return at any
 * point leaves no temporary file behind.
 */
#include "platform/atomicfile/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "core/fs.h"

namespace glyphwick::atomicfile {

namespace stdfs = std::filesystem;

namespace {

// Create tries at most this many random names when each one already exists, then reports the last
// EEXIST.
constexpr int kCreateAttempts = 100;

// Closes the descriptor and removes the temporary name unless it has been moved into place.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }

    Status Create(const stdfs::path& target) {
        std::random_device seed;
        std::mt19937_64 random(seed());
        const auto dir = target.parent_path();
        const auto base = target.filename().string();
        int err = 0;
        for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
            // For target "notes/a.txt" a name looks like "notes/.a.txt.123456789012.tmp"; the
            // remainder keeps the number to at most 12 digits, and O_EXCL makes an existing name
            // fail rather than be reused.
            auto candidate = dir / ("." + base + "." + std::to_string(random() % 1000000000000ULL) + ".tmp");
            fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                path_ = candidate;
                return {};
            }
            err = errno;
            // Any error other than a taken name would repeat with every name, so it ends the loop
            // at once.
            if (err != EEXIST)
                return Fail(Error::FromErrno("open", candidate.string(), err));
        }
        return Fail(Error::FromErrno("open", (dir / ("." + base + ".*.tmp")).string(), err));
    }

    Status Fill(std::string_view data, stdfs::perms perms) {
        // fchmod is not reduced by the umask as open's mode is, so the final mode is exactly
        // perms.
        if (::fchmod(fd_, static_cast<mode_t>(perms)) != 0)
            return Fail(Error::FromErrno("chmod", path_.string(), errno));
        TRY(fs::WriteAll(fd_, data, path_));
        if (::fsync(fd_) != 0)
            return Fail(Error::FromErrno("sync", path_.string(), errno));
        // fd_ is cleared before close so the destructor never closes it again, even when close
        // fails; path_ stays so the file is still unlinked.
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            return Fail(Error::FromErrno("close", path_.string(), errno));
        return {};
    }

    Status MoveTo(const stdfs::path& target) {
        TRY(fs::Rename(path_, target));
        // Only after the rename succeeds is the name dropped, so the destructor leaves the file
        // now at target alone.
        path_.clear();
        return {};
    }

private:
    int fd_ = -1;
    stdfs::path path_;
};

}  // namespace

Status Write(const stdfs::path& path, std::string_view data, stdfs::perms perms) {
    // A bare "a.txt" becomes "./a.txt", so parent_path gives "." instead of an empty path for the
    // folder creation, the temporary name and the directory sync.
    auto target = path.has_parent_path() ? path : stdfs::path(".") / path;
    TRY(fs::CreateDirectories(target.parent_path()));
    TempFile temp;
    TRY(temp.Create(target));
    TRY(temp.Fill(data, perms));
    TRY(temp.MoveTo(target));
    // The rename is durable only once the directory entry itself reaches the disk.
    return SyncDirectory(target.parent_path());
}

Status SyncDirectory(const stdfs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail(Error::FromErrno("open", dir.string(), errno));
    int rc = ::fsync(fd);
    // errno is saved before close, which may overwrite it.
    int err = errno;
    ::close(fd);
    if (rc != 0)
        return Fail(Error::FromErrno("sync", dir.string(), err));
    return {};
}

}  // namespace glyphwick::atomicfile
