/*
 * Builds a ZIP archive with libzip from an optional manifest and a depth-first walk of folder
 * trees. The walk lstats each entry in sorted order and adds folders directly. Files are added as
 * FileSource callbacks, which reopen the file when libzip writes the archive and check it against
 * the device and inode the walk recorded. Writer carries the archive, the identities to skip and
 * the output path for error text. WritePackage opens the archive, fills it, then either closes or
 * discards it.
 */
#include "packages/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/text.h"
#include "packages/zip_error.h"

namespace glyphwick::packages {

namespace stdfs = std::filesystem;

namespace {

// zlib's own default for text; libzip would take 9. Pictures are compressed data already, where
// higher levels only cost time, so they get the fastest level (still Deflate).
constexpr int kTextLevel = 6;
constexpr int kPictureLevel = 1;

// The level is chosen by name alone, in any letter case: "photo.JPG" gets level 1 and "notes.txt"
// gets level 6.
int deflateLevel(const std::string& name) {
    for (std::string_view ext : {".png", ".jpg", ".jpeg", ".gif", ".webp"})
        if (text::HasSuffixFold(name, ext))
            return kPictureLevel;
    return kTextLevel;
}

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Identity&) const = default;
};

// One file of the walk, read only when libzip writes it: opened without following a link and only
// if it is still the regular file the walk saw.
struct FileSource {
    stdfs::path path;
    Identity id;
    zip_uint64_t size = 0;
    time_t mtime = 0;
    // Open only between ZIP_SOURCE_OPEN and ZIP_SOURCE_CLOSE. The destructor closes it if CLOSE
    // never came.
    int fd = -1;
    zip_error_t error;

    FileSource() { zip_error_init(&error); }
    ~FileSource() {
        if (fd >= 0)
            ::close(fd);
        zip_error_fini(&error);
    }

    zip_int64_t fail(int ze, int se) {
        zip_error_set(&error, ze, se);
        return -1;
    }

    // libzip sends ZIP_SOURCE_FREE when it frees the source, and that deletes this FileSource, so
    // the source owns it.
    static zip_int64_t callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto* self = static_cast<FileSource*>(user);
        switch (cmd) {
        case ZIP_SOURCE_OPEN: {
            // O_NOFOLLOW makes the open fail if a link now stands at the path. O_NONBLOCK keeps a
            // FIFO there from blocking, and the S_ISREG check below then rejects it.
            self->fd = ::open(self->path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (self->fd < 0)
                return self->fail(ZIP_ER_OPEN, errno);
            struct stat st;
            if (::fstat(self->fd, &st) != 0)
                return self->fail(ZIP_ER_READ, errno);
            // A different device or inode means the path now names another file, so the entry
            // fails as changed instead of packing it.
            if (!S_ISREG(st.st_mode) || Identity{st.st_dev, st.st_ino} != self->id)
                return self->fail(ZIP_ER_CHANGED, 0);
            return 0;
        }
        case ZIP_SOURCE_READ: {
            for (;;) {
                const ssize_t n = ::read(self->fd, data, len);
                // A return of zero means end of file. A read interrupted by a signal is retried.
                if (n >= 0)
                    return n;
                if (errno != EINTR)
                    return self->fail(ZIP_ER_READ, errno);
            }
        }
        case ZIP_SOURCE_CLOSE:
            if (self->fd >= 0)
                ::close(self->fd);
            self->fd = -1;
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &self->error);
            if (!st)
                return -1;
            zip_stat_init(st);
            // Size and time come from the walk's lstat, not from the open descriptor.
            st->size = self->size;
            st->mtime = self->mtime;
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->error, data, len);
        case ZIP_SOURCE_FREE:
            delete self;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE;
        default:
            return self->fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }
};

struct Writer {
    zip_t* za;
    std::vector<Identity> skip;  // the package and its old copy
    const stdfs::path& out;

    Error zipError() const { return Error::Wrap(fs::PathText(out), Error(zip_strerror(za))); }

    Status setAttributes(zip_int64_t index, mode_t mode, time_t mtime) {
        // Unix mode bits sit in the upper 16 bits of the external attributes, so a 0644 file gives
        // 0100644 << 16.
        if (zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(mode) << 16) != 0)
            return Fail(zipError());
        if (zip_file_set_mtime(za, index, mtime, 0) != 0)
            return Fail(zipError());
        return {};
    }

    Status addDirectory(const std::string& name, const struct stat& st) {
        const zip_int64_t index = zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8);
        if (index < 0)
            return Fail(zipError());
        // S_IFDIR for unix readers and the MS-DOS directory bit for Windows ones.
        const auto attributes = (static_cast<zip_uint32_t>(S_IFDIR | (st.st_mode & 07777)) << 16) | 0x10;
        if (zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, attributes) != 0)
            return Fail(zipError());
        if (zip_file_set_mtime(za, index, st.st_mtime, 0) != 0)
            return Fail(zipError());
        return {};
    }

    Status addSource(const std::string& name, zip_source_t* source, mode_t mode, time_t mtime) {
        const zip_int64_t index = zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        // zip_file_add takes the source only on success, so on failure it is freed here.
        if (index < 0) {
            zip_source_free(source);
            return Fail(zipError());
        }
        if (zip_set_file_compression(za, index, ZIP_CM_DEFLATE, deflateLevel(name)) != 0)
            return Fail(zipError());
        return setAttributes(index, S_IFREG | mode, mtime);
    }

    Status addFile(const std::string& name, const stdfs::path& path, const struct stat& st) {
        // Once zip_source_function succeeds, the source owns this object. It is deleted here only
        // when that call fails.
        auto* file = new FileSource;
        file->path = path;
        file->id = {st.st_dev, st.st_ino};
        file->size = static_cast<zip_uint64_t>(st.st_size);
        file->mtime = st.st_mtime;
        zip_source_t* source = zip_source_function(za, &FileSource::callback, file);
        if (!source) {
            delete file;
            return Fail(zipError());
        }
        return addSource(name, source, st.st_mode & 07777, st.st_mtime);
    }

    Status walk(const stdfs::path& dir, const std::string& prefix) {
        std::vector<std::string> names;
        for (const auto& entry : TRY(fs::ListDir(dir)))
            names.push_back(entry.path().filename().string());
        // Sorting byte by byte makes the entry order independent of the order in which the
        // directory is listed.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            const auto path = dir / name;
            struct stat st;
            // lstat reports a link as a link, so the branches below leave it out instead of
            // following it.
            if (::lstat(path.c_str(), &st) != 0)
                return Fail(Error::FromErrno("lstat", fs::PathText(path), errno));
            // The prefix has no trailing slash, so prefix "workspaces/a" and name "x.png" give
            // "workspaces/a/x.png".
            const std::string entryName = prefix + "/" + name;
            if (S_ISDIR(st.st_mode)) {
                TRY(addDirectory(entryName + "/", st));
                TRY(walk(path, entryName));
            } else if (S_ISREG(st.st_mode) &&
                       std::find(skip.begin(), skip.end(), Identity{st.st_dev, st.st_ino}) == skip.end()) {
                TRY(addFile(entryName, path, st));
            }
        }
        return {};
    }
};

}  // namespace

Status WritePackage(const stdfs::path& out, const std::optional<std::string>& manifest,
                    const std::vector<PackTree>& trees) {
    // Parent folders are made first so libzip can create its temporary file beside out.
    if (out.has_parent_path())
        TRY(fs::CreateDirectories(out.parent_path()));
    std::vector<Identity> skip;
    struct stat old;
    // An existing package is remembered by identity, so a tree that contains it does not pack it
    // into itself.
    if (::lstat(out.c_str(), &old) == 0)
        skip.push_back({old.st_dev, old.st_ino});

    // libzip writes to a temporary file beside out and renames it into place only when the archive
    // is complete; on failure that file is removed.
    int err = 0;
    zip_t* za = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        return Fail(ZipOpenError(out, err));
    // skip is moved in, but out is only referenced, so writer must not outlive this call.
    Writer writer{za, std::move(skip), out};
    auto filled = [&]() -> Status {
        if (manifest) {
            // With the last argument 0 the buffer is neither copied nor freed, so manifest must
            // stay alive until zip_close reads it.
            zip_source_t* source = zip_source_buffer(za, manifest->data(), manifest->size(), 0);
            if (!source)
                return Fail(writer.zipError());
            TRY(writer.addSource("manifest.json", source, 0644, ::time(nullptr)));
        }
        for (const auto& tree : trees) {
            struct stat st;
            if (::lstat(tree.dir.c_str(), &st) != 0)
                return Fail(Error::FromErrno("lstat", fs::PathText(tree.dir), errno));
            // Each tree root must be a real folder. A link to one is refused, not followed.
            if (!S_ISDIR(st.st_mode))
                return Fail(fmt::format("{} is not a directory", text::Quote(fs::PathText(tree.dir))));
            if (tree.ownEntry)
                TRY(writer.addDirectory(tree.prefix + "/", st));
            TRY(writer.walk(tree.dir, tree.prefix));
        }
        return {};
    }();
    // Any error while filling discards the archive, so nothing is left at out.
    if (!filled) {
        zip_discard(za);
        return filled;
    }
    if (zip_close(za) != 0) {
        // The message is read before zip_discard frees za.
        Error e = writer.zipError();
        zip_discard(za);
        return Fail(e);
    }
    return {};
}

}  // namespace glyphwick::packages
