/*
 * Wraps POSIX calls and std::filesystem in functions that return Result values, turning each
 * system failure into an Error built from the operation, the path and the system's description.
 * Missing entries are handled per function: Stat reports one as an error whose IsNotExist() is
 * true, Exists and ReadFileIfExists turn that into false or nullopt, and RemoveAll ignores it. The
 * raw read and write loops retry on EINTR. NextAvailablePath drives NextFreeName with a Stat-based
 * test, so any existing entry counts as taken.
 */
#include "core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

namespace glyphwick::fs {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Setting fd_ to -1 makes the destructor's check skip the close, so the caller now owns the
// descriptor.
int UniqueFd::release() { return std::exchange(fd_, -1); }

Result<stdfs::file_status> Stat(const stdfs::path& path) {
    std::error_code ec;
    // symlink_status does not follow a final link, so a dangling link counts as present.
    auto st = stdfs::symlink_status(path, ec);
    if (ec)
        return Fail(Error::FromCode("stat", path.string(), ec));
    // A not_found status that came without an error code is turned into an explicit ENOENT error,
    // so IsNotExist() holds either way.
    if (st.type() == stdfs::file_type::not_found)
        return Fail(Error::FromCode("stat", path.string(), std::make_error_code(std::errc::no_such_file_or_directory)));
    return st;
}

Result<bool> Exists(const stdfs::path& path) {
    auto st = Stat(path);
    if (st)
        return true;
    // Only "does not exist" means absent; a permission or I/O failure propagates instead of
    // reading as false.
    if (st.error().IsNotExist())
        return false;
    return Fail(st.error());
}

Result<bool> IsDirectory(const stdfs::path& path) {
    std::error_code ec;
    auto st = stdfs::status(path, ec);
    // status follows links; a missing path answers false whether or not ec was set, and only other
    // failures are errors.
    if (ec && st.type() != stdfs::file_type::not_found)
        return Fail(Error::FromCode("stat", path.string(), ec));
    return st.type() == stdfs::file_type::directory;
}

Result<std::string> ReadFile(const stdfs::path& path) {
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail(Error::FromErrno("open", path.string(), errno));
    std::string data;
    struct stat st {};
    // Opening a directory read-only can succeed on POSIX, so fstat turns that case into an EISDIR
    // error before any read.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Fail(Error::FromErrno("read", path.string(), EISDIR));
    }
    // The size is only a reservation hint: the loop reads until read returns 0, so a 150000-byte
    // file typically takes reads of 65536, 65536 and 18928 bytes, then 0.
    if (st.st_size > 0)
        data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // errno is saved before close, which may overwrite it.
            int err = errno;
            ::close(fd);
            return Fail(Error::FromErrno("read", path.string(), err));
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

Result<std::optional<std::string>> ReadFileIfExists(const stdfs::path& path) {
    auto data = ReadFile(path);
    if (data)
        return std::optional<std::string>(std::move(*data));
    // A missing file makes open fail with ENOENT, which becomes nullopt; a directory or permission
    // failure stays an error.
    if (data.error().IsNotExist())
        return std::optional<std::string>();
    return Fail(data.error());
}

Status WriteFile(const stdfs::path& path, std::string_view data, stdfs::perms perms) {
    // The mode applies only when open creates the file (and is masked by umask); an existing file
    // keeps its permissions and is truncated first.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(perms));
    if (fd < 0)
        return Fail(Error::FromErrno("open", path.string(), errno));
    // The write error is returned as is; the result of this close is ignored so it cannot replace
    // that error.
    if (auto written = WriteAll(fd, data, path); !written) {
        ::close(fd);
        return written;
    }
    // close can report a deferred write failure, so its result is checked.
    if (::close(fd) != 0)
        return Fail(Error::FromErrno("close", path.string(), errno));
    return {};
}

Status WriteAll(int fd, std::string_view data, const stdfs::path& path) {
    std::size_t done = 0;
    while (done < data.size()) {
        // write may accept fewer bytes than asked: with 100 bytes and a first write of 60, the
        // next call sends the remaining 40 from offset 60.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(Error::FromErrno("write", path.string(), errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Status CreateDirectories(const stdfs::path& path) {
    std::error_code ec;
    stdfs::create_directories(path, ec);
    if (ec)
        return Fail(Error::FromCode("mkdir", path.string(), ec));
    return {};
}

Status CreateDirectory(const stdfs::path& path) {
    // EEXIST when the entry exists; the 0755 mode is masked by umask.
    if (::mkdir(path.c_str(), 0755) != 0)
        return Fail(Error::FromErrno("mkdir", path.string(), errno));
    return {};
}

Status Rename(const stdfs::path& from, const stdfs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Fail(Error::FromErrno("rename", from.string() + " " + to.string(), errno));
    return {};
}

Status RemoveAll(const stdfs::path& path) {
    std::error_code ec;
    stdfs::remove_all(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return Fail(Error::FromCode("remove", path.string(), ec));
    return {};
}

Status Remove(const stdfs::path& path) {
    if (::remove(path.c_str()) != 0)
        return Fail(Error::FromErrno("remove", path.string(), errno));
    return {};
}

Result<std::vector<stdfs::directory_entry>> ListDir(const stdfs::path& path) {
    std::error_code ec;
    stdfs::directory_iterator it(path, ec);
    if (ec)
        return Fail(Error::FromCode("open", path.string(), ec));
    std::vector<stdfs::directory_entry> entries;
    // increment reports through ec, so ec is checked at the top of each pass and again after the
    // loop.
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return Fail(Error::FromCode("readdir", path.string(), ec));
        entries.push_back(*it);
    }
    if (ec)
        return Fail(Error::FromCode("readdir", path.string(), ec));
    // std::string comparison is bytewise, so "B" sorts before "a" (0x42 < 0x61), giving a fixed
    // order in place of the directory's own.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().string() < b.path().filename().string();
    });
    return entries;
}

std::string CopyName(std::string_view name, int n) {
    // For example CopyName("Logo", 2) gives "Logo 副本2".
    return fmt::format("{} 副本{}", name, n);
}

Result<stdfs::path> NextAvailablePath(const stdfs::path& dir, std::string_view name) {
    // Stat success means taken, "does not exist" means free, and any other error is handed to
    // NextFreeName, which records it and tries the next number; with "Logo" present and "Logo 副本2"
    // missing the result is dir / "Logo 副本2".
    auto free = TRY(NextFreeName(name, [&](const std::string& candidate) -> Result<bool> {
        auto st = Stat(dir / candidate);
        if (st)
            return true;
        if (st.error().IsNotExist())
            return false;
        return Fail(st.error());
    }));
    return dir / free;
}

}  // namespace glyphwick::fs
