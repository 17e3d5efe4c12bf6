#pragma once
// A private temporary folder (mkdtemp, mode 0700) that is removed with everything in it when the
// owner goes, on every path out of an import.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace glyphwick::packages {

class PrivateDir {
public:
    // A fresh folder "<parent>/<prefix>XXXXXX".
    static Result<PrivateDir> Make(const std::filesystem::path& parent, std::string_view prefix);
    // In the system's temporary folder ($TMPDIR, else /tmp).
    static Result<PrivateDir> MakeTemp(std::string_view prefix);

    PrivateDir(PrivateDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    PrivateDir& operator=(PrivateDir&&) = delete;
    PrivateDir(const PrivateDir&) = delete;
    ~PrivateDir();

    const std::filesystem::path& Path() const { return path_; }

private:
    explicit PrivateDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace glyphwick::packages
