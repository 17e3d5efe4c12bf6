/*
 * Unpacks a zip archive into a folder in two passes. Unpack first scans the raw central directory
 * for names holding a NUL, then opens the archive through libzip with consistency checks, and
 * listEntries cleans and checks every name, the count and the stated sizes before anything is
 * written. The second pass creates each folder and file through openDir, which walks down from a
 * descriptor of the destination with O_NOFOLLOW, so no link in the tree can redirect a write.
 * writeEntry streams each file and adds its real decompressed bytes to one running total for the
 * whole archive, which is checked against the byte limit.
 */
#include "packages/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/text.h"
#include "packages/zip_error.h"

namespace glyphwick::packages {

namespace {

struct ArchiveCloser {
    // zip_discard closes the archive without writing anything back.
    void operator()(zip_t* za) const { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using EntryFile = std::unique_ptr<zip_file_t, EntryCloser>;

Error zipError(zip_t* za) { return Error(zip_strerror(za)); }

// Matches a part such as "C:" or "c:x". It is checked for every part, so "a/C:/b" is refused too.
bool isDriveLetter(std::string_view part) {
    return part.size() >= 2 && part[1] == ':' &&
           ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

struct Entry {
    // The entry's position in the archive, used to open it again when it is written.
    zip_uint64_t index = 0;
    std::string rel;  // cleaned; empty for the destination itself
    bool directory = false;
    mode_t mode = 0644;
};

// 0644 when the archive holds no Unix mode for a regular file (packages made on Windows).
mode_t fileMode(zip_uint8_t opsys, zip_uint32_t attributes) {
    // Unix tools keep st_mode in the upper 16 bits of the external attributes: 0x81ED0000 >> 16 =
    // 0100755, a regular file with 0755.
    const mode_t unixMode = attributes >> 16;
    if (opsys != ZIP_OPSYS_UNIX || !S_ISREG(unixMode))
        return 0644;
    return PackageFileMode(unixMode);
}

bool isDirectoryEntry(std::string_view name, zip_uint8_t opsys, zip_uint32_t attributes) {
    // A trailing "/" marks a folder whatever the attributes say. Otherwise a Unix archive is
    // judged by its mode's type bits and any other archive by the DOS bit, so a stray 0x10 in Unix
    // attributes does not make a folder.
    if (name.ends_with('/'))
        return true;
    if (opsys == ZIP_OPSYS_UNIX && S_ISDIR(attributes >> 16))
        return true;
    return (attributes & 0x10) != 0 && opsys != ZIP_OPSYS_UNIX;  // MS-DOS directory attribute
}

// Reads n bytes as a little-endian number, the byte order ZIP uses: {0x50, 0x4b, 0x05, 0x06} gives
// 0x06054b50.
std::uint64_t le(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Fills buffer with exactly size bytes from offset, looping over short reads. Returns false on an
// error or on reaching end of file early.
bool readAt(int fd, std::vector<unsigned char>& buffer, std::uint64_t size, std::uint64_t offset) {
    buffer.resize(size);
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n <= 0)
            return false;
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

// libzip hands names over as C strings with a NUL turned into a blank, so a name that held one
// cannot be told apart afterwards: the central directory's own bytes are looked at first. Anything
// this reader does not follow (no archive at all, data before the archive) is left to libzip's
// consistency checks, which come next.
Status refuseNulNames(int fd, std::uint64_t fileSize) {
    // The end-of-central-directory record is 22 bytes and may be followed by a comment of up to
    // 0xffff bytes, so it must start within this many bytes of the end.
    constexpr std::uint64_t kTail = 22 + 0xffff;
    const std::uint64_t tailStart = fileSize > kTail ? fileSize - kTail : 0;
    std::vector<unsigned char> tail;
    if (!readAt(fd, tail, fileSize - tailStart, tailStart) || tail.size() < 22)
        return {};
    // The search runs backwards from the last place the record fits, so the signature nearest the
    // end wins.
    std::size_t eocd = tail.size() - 22;
    while (!(tail[eocd] == 'P' && tail[eocd + 1] == 'K' && tail[eocd + 2] == 5 && tail[eocd + 3] == 6)) {
        if (eocd == 0)
            return {};
        --eocd;
    }
    // Bytes 12 and 16 of the record hold the central directory's size and offset.
    std::uint64_t size = le(&tail[eocd + 12], 4), offset = le(&tail[eocd + 16], 4);
    // A saturated field means the real values are in the Zip64 record. That record is found
    // through the 20-byte locator just before this one: the locator holds the record's offset at
    // byte 8, and the record holds the size and offset at bytes 40 and 48.
    if ((size == 0xffffffff || offset == 0xffffffff) && eocd >= 20) {
        const unsigned char* locator = &tail[eocd - 20];
        if (le(locator, 4) != 0x07064b50)
            return {};
        std::vector<unsigned char> record;
        if (!readAt(fd, record, 56, le(locator + 8, 8)) || le(record.data(), 4) != 0x06064b50)
            return {};
        size = le(&record[40], 8);
        offset = le(&record[48], 8);
    }
    // A central directory over 64 MiB, or one that reaches past the end of the file, is not read
    // here.
    if (size > (std::uint64_t{64} << 20) || offset + size > fileSize)
        return {};
    std::vector<unsigned char> cd;
    if (!readAt(fd, cd, size, offset))
        return {};
    // Each central header is 46 fixed bytes followed by the name, extra field and comment, whose
    // lengths sit at bytes 28, 30 and 32. The walk stops at the first bytes that are not a header,
    // or at a name that runs past the end.
    for (std::size_t at = 0; at + 46 <= cd.size() && le(&cd[at], 4) == 0x02014b50;) {
        const auto nameLen = le(&cd[at + 28], 2), extraLen = le(&cd[at + 30], 2), commentLen = le(&cd[at + 32], 2);
        if (at + 46 + nameLen > cd.size())
            break;
        if (std::memchr(&cd[at + 46], '\0', nameLen) != nullptr)
            return Fail(std::string(kInvalidPath));
        at += 46 + nameLen + extraLen + commentLen;
    }
    return {};
}

Error duplicate(const std::string& rel) {
    return Error(fmt::format("archive contains duplicate entry {}", text::Quote(rel)));
}

// Every entry named and checked before anything is written.
Result<std::vector<Entry>> listEntries(zip_t* za, const UnpackLimits& limits) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0)
        return Fail(zipError(za));
    // The count is checked before any entry is looked at, so a huge archive costs no work per
    // entry.
    if (static_cast<std::uint64_t>(count) > limits.maxEntries)
        return Fail(fmt::format("包内条目超过 {} 个，已拒绝导入", limits.maxEntries));
    std::vector<Entry> entries;
    std::set<std::string> files, dirs;
    std::uint64_t stated = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, i, 0, &st) != 0)
            return Fail(zipError(za));
        // An entry without a name cannot be placed, so it is refused like a bad path.
        if (!(st.valid & ZIP_STAT_NAME))
            return Fail(std::string(kInvalidPath));
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(za, i, 0, &opsys, &attributes) != 0)
            return Fail(zipError(za));
        Entry entry;
        entry.index = i;
        // Names are cleaned before the duplicate checks, so "a/./b" and "a//b" count as the same
        // entry.
        entry.rel = TRY(CleanEntryName(st.name));
        entry.directory = isDirectoryEntry(st.name, opsys, attributes);
        entry.mode = fileMode(opsys, attributes);
        if (!entry.directory) {
            // A folder entry may clean to the empty name (for example "./"), which stands for the
            // destination itself; a file entry may not.
            if (entry.rel.empty())
                return Fail(std::string(kInvalidPath));
            // Stated sizes only allow an early refusal; a size that lies is still caught by
            // writeEntry's count of real bytes.
            if (st.valid & ZIP_STAT_SIZE)
                stated += st.size;
            if (stated > limits.maxBytes)
                return Fail(TooLargeMessage(limits.maxBytes));
        }
        // A name twice, or a file where a folder must be, would make one entry overwrite or hide
        // another; refused rather than resolved by order.
        if (files.contains(entry.rel) || (!entry.directory && dirs.contains(entry.rel)))
            return Fail(duplicate(entry.rel));
        (entry.directory ? dirs : files).insert(entry.rel);
        // Every prefix of a name is a folder, so "a/b/c" marks "a" and "a/b". A file "a" listed
        // earlier is refused here, and one listed later is refused by the check above.
        for (auto slash = entry.rel.find('/'); slash != std::string::npos; slash = entry.rel.find('/', slash + 1)) {
            auto parent = entry.rel.substr(0, slash);
            if (files.contains(parent))
                return Fail(duplicate(parent));
            dirs.insert(std::move(parent));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Walks to the folder rel below the root descriptor, creating missing parts, never through a link.
// The descriptor returned is the caller's to close.
Result<int> openDir(int root, std::string_view rel, const std::filesystem::path& dest) {
    // Works on a duplicate so that every step can close the descriptor it leaves behind while root
    // stays open for the next entry. For an empty rel the loop never runs and this duplicate is
    // returned.
    int current = ::dup(root);
    if (current < 0)
        return Fail(Error::FromErrno("dup", fs::PathText(dest), errno));
    std::size_t start = 0;
    while (start < rel.size()) {
        // Owning current here closes each folder once the next one is open, and also when a step
        // fails.
        fs::UniqueFd parent(current);
        auto end = rel.find('/', start);
        if (end == std::string_view::npos)
            end = rel.size();
        const std::string part(rel.substr(start, end - start));
        // An existing name is accepted here; openat then fails on a link (O_NOFOLLOW) or on
        // anything that is not a folder (O_DIRECTORY).
        if (::mkdirat(parent.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
            return Fail(Error::FromErrno("mkdir", fs::PathText(dest / rel.substr(0, end)), errno));
        current = ::openat(parent.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (current < 0)
            return Fail(Error::FromErrno("open", fs::PathText(dest / rel.substr(0, end)), errno));
        start = end + 1;
    }
    return current;
}

Status writeEntry(zip_t* za, int root, const Entry& entry, const std::filesystem::path& dest,
                  std::uint64_t& total, const UnpackLimits& limits) {
    // Splits "a/b/f" into the folder "a/b", which openDir opens or makes, and the leaf "f", which
    // is created relative to that folder's descriptor.
    const auto slash = entry.rel.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : entry.rel.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? entry.rel : entry.rel.substr(slash + 1);
    fs::UniqueFd dir(TRY(openDir(root, parent, dest)));
    const auto path = dest / entry.rel;
    EntryFile in(zip_fopen_index(za, entry.index, 0));
    if (!in)
        return Fail(Error::Wrap(fs::PathText(entry.rel), zipError(za)));
    // O_EXCL turns a leaf that already exists, link or not, into an error instead of a target to
    // write through.
    fs::UniqueFd out(::openat(dir.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, entry.mode));
    if (out.get() < 0)
        return Fail(Error::FromErrno("open", fs::PathText(path), errno));
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
        if (n < 0)
            return Fail(Error::Wrap(fs::PathText(entry.rel), Error(zip_file_strerror(in.get()))));
        if (n == 0)
            break;
        // The count is raised before the write, so a chunk that would cross the limit fails
        // without reaching the disk.
        total += static_cast<std::uint64_t>(n);
        if (total > limits.maxBytes)
            return Fail(TooLargeMessage(limits.maxBytes));
        TRY(fs::WriteAll(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)), path));
    }
    // The mode asked for at creation passed through the umask; the masked archive bits are meant as they are.
    if (::fchmod(out.get(), entry.mode) != 0)
        return Fail(Error::FromErrno("chmod", fs::PathText(path), errno));
    return {};
}

}  // namespace

std::string TooLargeMessage(std::uint64_t maxBytes) {
    // The limit is shown in MiB, rounded down: 1 << 30 prints as 1024.
    return fmt::format("包解压后超过 {} MiB，可能是压缩炸弹，已拒绝导入", maxBytes >> 20);
}

// Splits the name on "/" and rebuilds it: "./a//b/" gives the parts ".", "a", "", "b" and "", and
// comes out as "a/b".
Result<std::string> CleanEntryName(std::string_view name) {
    // A leading "/" or a backslash is refused outright rather than cleaned, since it could mean a
    // root or a separator.
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return Fail(std::string(kInvalidPath));
    std::string out;
    std::size_t start = 0;
    // After a trailing "/", start reaches size + 1, which ends the loop; the "<=" makes sure the
    // last part is examined even when it is empty.
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        const auto part = name.substr(start, end - start);
        // ".." is refused rather than resolved, even in "a/../b", which would stay inside.
        if (part == ".." || isDriveLetter(part))
            return Fail(std::string(kInvalidPath));
        if (!part.empty() && part != ".") {
            if (!out.empty())
                out += '/';
            out += part;
        }
        start = end + 1;
    }
    return out;
}

Status Unpack(const std::filesystem::path& archive, const std::filesystem::path& dest, const UnpackLimits& limits) {
    // A dropped path may name a pipe or a device: opened without waiting, and only a regular file is read.
    fs::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return Fail(Error::FromErrno("open", fs::PathText(archive), errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return Fail(Error::FromErrno("stat", fs::PathText(archive), errno));
    if (!S_ISREG(st.st_mode))
        return Fail(fmt::format("{} is not a regular file", text::Quote(fs::PathText(archive))));
    // Runs on the raw descriptor before libzip opens it. It only refuses a name holding a NUL; a
    // read problem is left to the open that follows.
    TRY(refuseNulNames(fd.get(), static_cast<std::uint64_t>(st.st_size)));
    int err = 0;
    // ZIP_CHECKCONS makes libzip compare the central directory with the local headers while
    // opening.
    Archive za(zip_fdopen(fd.get(), ZIP_CHECKCONS, &err));
    if (!za)
        return Fail(ZipOpenError(archive, err));
    fd.release();  // the archive owns it now (libzip closes it once it has its own copy)

    // Every entry is checked before the destination is even opened, so a refused archive writes
    // nothing.
    auto entries = TRY(listEntries(za.get(), limits));
    // dest itself must not be a link; every later path is resolved relative to this descriptor.
    fs::UniqueFd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0)
        return Fail(Error::FromErrno("open", fs::PathText(dest), errno));
    std::uint64_t total = 0;
    // Entries are handled in archive order. openDir makes missing parents, so a file listed before
    // its folder entry still lands.
    for (const auto& entry : entries) {
        if (entry.directory)
            ::close(TRY(openDir(root.get(), entry.rel, dest)));
        else
            TRY(writeEntry(za.get(), root.get(), entry, dest, total, limits));
    }
    return {};
}

}  // namespace glyphwick::packages
