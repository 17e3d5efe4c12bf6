#pragma once
// A real application root in a fresh temporary folder. It becomes the working directory (marked by
// runtime.version.json, so the root resolves to it) and the XDG folders point inside it.

#include <filesystem>
#include <string>
#include <string_view>

namespace glyphwick::testing {

class TempAppRoot {
public:
    TempAppRoot();
    ~TempAppRoot();
    TempAppRoot(const TempAppRoot&) = delete;
    TempAppRoot& operator=(const TempAppRoot&) = delete;

    const std::filesystem::path& Path() const { return root_; }
    std::filesystem::path operator/(std::string_view rel) const { return root_ / std::filesystem::path(rel); }

    // Writes a file (creating parents) relative to the root.
    void Write(std::string_view rel, std::string_view content) const;
    std::string Read(std::string_view rel) const;

private:
    std::filesystem::path root_;
    std::filesystem::path oldCwd_;
    std::string oldXdgConfig_, oldAppData_, oldTmp_;
    bool hadXdgConfig_ = false, hadAppData_ = false, hadTmp_ = false;
};

// A fresh temporary directory removed at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(std::string_view rel) const { return path_ / std::filesystem::path(rel); }

private:
    std::filesystem::path path_;
};

// The folder every temporary folder of the tests lies under: the scenes' root of a warm interpreter
// that serves them all.
const std::filesystem::path& TestTempBase();

void WriteFile(const std::filesystem::path& path, std::string_view content);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace glyphwick::testing
