#include "store/picture_cache.h"

#include "core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>

#include "store/notes.h"

namespace glyphwick::store {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// File times advance in coarse steps (a clock tick; two seconds on FAT): a file changed this
// recently could change again without its time moving, so it is encoded but not kept.
constexpr std::int64_t kSettledNs = 2'000'000'000;

std::int64_t nanoseconds(const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// Reads the rest of an open file whose size was expected to be expected bytes.
Result<std::string> readAll(int fd, std::size_t expected, const stdfs::path& path) {
    std::string buffer;
    for (;;) {
        const std::size_t have = buffer.size();
        // One byte more than the expected size lets the first read of an unchanged file end it.
        const std::size_t room = expected >= have ? expected - have + 1 : kReadChunk;
        ssize_t n = 0;
        buffer.resize_and_overwrite(have + room, [&](char* data, std::size_t) {
            n = ::read(fd, data + have, room);
            return have + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        });
        if (n == 0)
            return buffer;
        if (n < 0 && errno != EINTR)
            return Fail(Error::FromErrno("read", path.string(), errno));
    }
}

}  // namespace

PictureCache::PictureCache(std::size_t budgetBytes) : budget_(budgetBytes) {}

Result<std::string> PictureCache::DataUrl(const stdfs::path& path) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return Fail(Error::FromErrno("open", path.string(), errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Fail(Error::FromErrno("stat", path.string(), errno));
    // Taken before reading: a change during the read moves the time on, so the next call reads again.
    const Stamp stamp{st.st_ino, st.st_size, nanoseconds(st.st_mtim)};
    if (auto kept = find(path.string(), stamp))
        return *kept;
    auto content = TRY(readAll(fd.get(), static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), path));
    auto dataUrl = std::make_shared<const std::string>(encodeDataUrl(path.filename().string(), content));
    if (stamp.mtimeNs < nanoseconds(now) - kSettledNs)
        keep(path.string(), stamp, dataUrl);
    return *dataUrl;
}

std::size_t PictureCache::HeldBytes() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::shared_ptr<const std::string> PictureCache::find(const std::string& path, const Stamp& stamp) {
    std::lock_guard lock(mutex_);
    auto it = byPath_.find(path);
    if (it == byPath_.end())
        return nullptr;
    if (it->second->stamp != stamp) {
        dropLocked(it->second);
        return nullptr;
    }
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->dataUrl;
}

void PictureCache::keep(std::string path, const Stamp& stamp, std::shared_ptr<const std::string> dataUrl) {
    const std::size_t size = dataUrl->size();
    if (size > budget_)
        return;
    std::lock_guard lock(mutex_);
    if (auto it = byPath_.find(path); it != byPath_.end())
        dropLocked(it->second);
    while (held_ + size > budget_)
        dropLocked(std::prev(entries_.end()));
    entries_.push_front(Entry{path, stamp, std::move(dataUrl)});
    byPath_.emplace(std::move(path), entries_.begin());
    held_ += size;
}

void PictureCache::dropLocked(std::list<Entry>::iterator entry) {
    held_ -= entry->dataUrl->size();
    byPath_.erase(entry->path);
    entries_.erase(entry);
}

}  // namespace glyphwick::store
