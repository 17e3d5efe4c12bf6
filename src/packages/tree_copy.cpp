/*
 * Copies an unpacked tree into a workspace folder. CopyTreeInto walks the source with lstat, makes
 * each folder and recurses into it, and hands each regular file to copyFile; links and other kinds
 * are skipped. Nothing existing is overwritten, since every folder and file must be new.
 */
#include "packages/tree_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/fs.h"
#include "packages/unpack.h"

namespace glyphwick::packages {

namespace stdfs = std::filesystem;

namespace {

Status copyFile(const stdfs::path& from, const stdfs::path& to, mode_t mode) {
    // O_NOFOLLOW makes a source that has become a link fail instead of being read through.
    fs::UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        return Fail(Error::FromErrno("open", fs::PathText(from), errno));
    // The mode is masked before creation and set again by fchmod, because the creation mode also
    // passes through the umask: 04777 becomes 0755, and 0444 becomes 0644.
    mode = PackageFileMode(mode);
    fs::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.get() < 0)
        return Fail(Error::FromErrno("open", fs::PathText(to), errno));
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail(Error::FromErrno("read", fs::PathText(from), errno));
        if (n == 0)
            break;
        TRY(fs::WriteAll(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)), to));
    }
    if (::fchmod(out.get(), mode) != 0)
        return Fail(Error::FromErrno("chmod", fs::PathText(to), errno));
    return {};
}

}  // namespace

Status CopyTreeInto(const stdfs::path& from, const stdfs::path& to) {
    for (const auto& entry : TRY(fs::ListDir(from))) {
        const auto name = entry.path().filename();
        struct stat st;
        if (::lstat(entry.path().c_str(), &st) != 0)
            return Fail(Error::FromErrno("lstat", fs::PathText(entry.path()), errno));
        if (S_ISDIR(st.st_mode)) {
            // mkdir fails if the name already exists, so the copy only succeeds into an empty
            // target.
            if (::mkdir((to / name).c_str(), 0755) != 0)
                return Fail(Error::FromErrno("mkdir", fs::PathText(to / name), errno));
            TRY(CopyTreeInto(entry.path(), to / name));
        } else if (S_ISREG(st.st_mode)) {
            TRY(copyFile(entry.path(), to / name, st.st_mode));
        }
    }
    return {};
}

}  // namespace glyphwick::packages
