#pragma once
// Data URLs of a scene's pictures, kept while each file stays the same, so that snapshots repeated
// every few seconds do not read and encode unchanged pictures again.
// Thread-safe: one mutex guards the entries; files are read and encoded outside it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/result.h"

namespace glyphwick::store {

class PictureCache {
public:
    // Enough for a scene with 24 MiB of pictures; the least recently used go first beyond it.
    static constexpr std::size_t kDefaultBudget = 32 * 1024 * 1024;

    explicit PictureCache(std::size_t budgetBytes = kDefaultBudget);

    // The file's whole content as a data URL (encodeDataUrl). It is read and encoded again only
    // when the file's size or modification time (to the nanosecond) differs from the kept entry's.
    Result<std::string> DataUrl(const std::filesystem::path& path);

    // Characters of data URLs held, never above the budget.
    std::size_t HeldBytes() const;

private:
    struct Stamp {
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t mtimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Entry {
        std::string path;
        Stamp stamp;
        std::shared_ptr<const std::string> dataUrl;
    };

    std::shared_ptr<const std::string> find(const std::string& path, const Stamp& stamp);
    void keep(std::string path, const Stamp& stamp, std::shared_ptr<const std::string> dataUrl);
    void dropLocked(std::list<Entry>::iterator entry);

    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> byPath_;
    std::size_t held_ = 0;
};

}  // namespace glyphwick::store
