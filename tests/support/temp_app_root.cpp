/*
 * Creates scratch folders for tests under one shared base, and reads and writes whole files.
 * TempAppRoot makes a fresh folder, marks it with runtime.version.json, points XDG_CONFIG_HOME and
 * TMPDIR inside it, clears APPDATA and makes it the working directory. Its destructor undoes each
 * of those steps and then deletes the folder. TempDir is just a fresh folder that is deleted at
 * destruction.
 */
#include "support/temp_app_root.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace glyphwick::testing {

namespace {

std::filesystem::path makeTempDir(const char* prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
    // A TMPDIR outside the shared base is replaced by the base itself. With TMPDIR=/tmp, the path
    // relative to /tmp/glyphwick-tests is "..", so the base is used. A TMPDIR inside the base,
    // such as a TempAppRoot's .tmp, is kept. An empty result, as for a relative TMPDIR, also falls
    // back to the base.
    if (auto rel = base.lexically_relative(TestTempBase()); rel.empty() || *rel.begin() == "..")
        base = TestTempBase();
    std::filesystem::create_directories(base);
    // mkdtemp replaces the six X characters in place and creates the folder, so pattern becomes
    // the path that is returned.
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Records whether the variable was set at all, so restoreEnv can unset it rather than set it to an
// empty value.
void saveEnv(const char* name, std::string& value, bool& had) {
    const char* v = std::getenv(name);
    had = v != nullptr;
    if (v)
        value = v;
}

void restoreEnv(const char* name, const std::string& value, bool had) {
    if (had)
        ::setenv(name, value.c_str(), 1);
    else
        ::unsetenv(name);
}

}  // namespace

const std::filesystem::path& TestTempBase() {
    // Computed once from TMPDIR at the first call, so later changes to TMPDIR, such as those
    // TempAppRoot makes, do not move the base.
    static const std::filesystem::path base = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "glyphwick-tests";
    }();
    return base;
}

void WriteFile(const std::filesystem::path& path, std::string_view content) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TempAppRoot::TempAppRoot() {
    root_ = makeTempDir("glyphwick-root-");
    oldCwd_ = std::filesystem::current_path();
    WriteFile(root_ / "runtime.version.json", "{}\n");
    std::filesystem::create_directories(root_ / ".xdg-config");
    std::filesystem::create_directories(root_ / ".tmp");
    saveEnv("XDG_CONFIG_HOME", oldXdgConfig_, hadXdgConfig_);
    saveEnv("APPDATA", oldAppData_, hadAppData_);
    saveEnv("TMPDIR", oldTmp_, hadTmp_);
    ::setenv("XDG_CONFIG_HOME", (root_ / ".xdg-config").c_str(), 1);
    ::unsetenv("APPDATA");
    ::setenv("TMPDIR", (root_ / ".tmp").c_str(), 1);
    std::filesystem::current_path(root_);
}

TempAppRoot::~TempAppRoot() {
    std::error_code ec;
    std::filesystem::current_path(oldCwd_, ec);
    restoreEnv("XDG_CONFIG_HOME", oldXdgConfig_, hadXdgConfig_);
    restoreEnv("APPDATA", oldAppData_, hadAppData_);
    restoreEnv("TMPDIR", oldTmp_, hadTmp_);
    // Make everything removable again, whatever permissions a test left.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    // Each directory gains owner permissions while it is the current entry, before increment
    // descends into it, so folders a test left unreadable can still be walked. Symlinks are
    // skipped so permissions are not changed through them. The walk stops at its first error.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(root_, ec);
}

void TempAppRoot::Write(std::string_view rel, std::string_view content) const {
    WriteFile(root_ / std::filesystem::path(rel), content);
}

std::string TempAppRoot::Read(std::string_view rel) const { return ReadFile(root_ / std::filesystem::path(rel)); }

TempDir::TempDir() : path_(makeTempDir("glyphwick-test-")) {}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace glyphwick::testing
