/*
 * Tests how the app root and the paths derived from it are found. AppRootFor chooses between the
 * executable's folder, its source tree and the working directory using marker files, and an
 * install form marker beside the executable overrides that choice. Derived paths are plain joins
 * under the root, and the XDG user folders fall back to HOME. Every case makes fresh temporary
 * folders, and CwdGuard and ScopedEnv restore the working directory and environment at scope end,
 * so cases do not leak into one another.
 */
#include "paths/paths.h"

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/env_var.h"
#include "support/temp_app_root.h"

namespace glyphwick::paths {

namespace stdfs = std::filesystem;
using testing::TempAppRoot;
using testing::TempDir;

namespace {

// Changes the working directory for its own lifetime and restores the previous one in the
// destructor.
class CwdGuard {
public:
    explicit CwdGuard(const stdfs::path& dir) : old_(stdfs::current_path()) { stdfs::current_path(dir); }
    ~CwdGuard() { stdfs::current_path(old_); }

private:
    stdfs::path old_;
};

void touch(const stdfs::path& path) { testing::WriteFile(path, ""); }

}  // namespace

// Order of precedence: markers beside the executable win over markers in the working directory,
// and with no marker anywhere the executable's folder is used.
TEST(AppRoot, MarkersOfExecutableAndWorkingDirectory) {
    struct Case {
        const char* what;
        std::function<void(const stdfs::path& exeDir, const stdfs::path& cwd)> mark;
        bool wantExeDir;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"executable beside resources/runtime wins over a marked cwd",
              [](auto& exe, auto& cwd) {
                  stdfs::create_directories(exe / "resources/runtime");
                  touch(cwd / "runtime.version.json");
              },
              true},
             {"executable beside runtime.version.json", [](auto& exe, auto&) { touch(exe / "runtime.version.json"); },
              true},
             {"executable in a source tree",
              [](auto& exe, auto&) {
                  touch(exe / "CMakeLists.txt");
                  touch(exe / "frontend/package.json");
              },
              true},
             {"unmarked executable, cwd with runtime.version.json",
              [](auto&, auto& cwd) { touch(cwd / "runtime.version.json"); }, false},
             {"unmarked executable, cwd with resources/runtime",
              [](auto&, auto& cwd) { stdfs::create_directories(cwd / "resources/runtime"); }, false},
             {"unmarked executable, cwd is a source tree",
              [](auto&, auto& cwd) {
                  touch(cwd / "CMakeLists.txt");
                  touch(cwd / "frontend/package.json");
              },
              false},
             {"neither marked", [](auto&, auto&) {}, true},
             {"half a source tree is no marker", [](auto&, auto& cwd) { touch(cwd / "CMakeLists.txt"); }, true},
             {"executable's resources without runtime is no marker",
              [](auto& exe, auto&) { stdfs::create_directories(exe / "resources/screeningzoom"); }, true},
         }) {
        SCOPED_TRACE(c.what);
        // Fresh folders for each case, so markers from one case never reach the next.
        TempDir exeDir, cwd;
        c.mark(exeDir.Path(), cwd.Path());
        CwdGuard inCwd(cwd.Path());
        // Only the executable's path is given; no file is created at that path.
        auto root = AppRootFor(exeDir / "glyphwick");
        ASSERT_TRUE(root) << root.error().Message();
        EXPECT_EQ(*root, c.wantExeDir ? exeDir.Path() : cwd.Path());
    }
}

TEST(AppRoot, RunningExecutableFallsBackToMarkedWorkingDirectory) {
    TempAppRoot root;  // the test binary's own folder carries no marker
    // TempAppRoot's folder is marked, and AppRoot, resolving from the test binary, falls back to
    // it.
    EXPECT_EQ(AppRoot().value(), root.Path());
}

TEST(Paths, DerivedFromTheRoot) {
    TempAppRoot root;
    struct Case {
        Result<stdfs::path> (*fn)();
        const char* rel;
    };
    for (auto c : std::initializer_list<Case>{
             {ScriptsDir, "Scripts"},
             {ConfigDir, "config"},
             {AISettingsPath, "config/ai-settings.json"},
             {WorkspaceStatePath, "config/workspace-state.json"},
             {AppStatePath, "config/app-state.json"},
             {UpdatesDir, "config/updates"},
             {UpdateStatePath, "config/updates/state.json"},
             {RuntimeDir, "runtime"},
             {RuntimeArchivePath, "resources/runtime/runtime.7z"},
             {RuntimeTempDir, "runtime.tmp"},
         }) {
        // Every path is the root joined with its relative part.
        EXPECT_EQ(c.fn().value(), root / c.rel) << c.rel;
    }
    // Nothing is created by asking.
    EXPECT_FALSE(stdfs::exists(root / "Scripts"));
    // Asking for a path creates nothing on disk.
    EXPECT_FALSE(stdfs::exists(root / "config"));
}

TEST(Paths, RuntimeExtractor) {
    TempAppRoot root;
    TempDir bin;
    {
        testing::ScopedEnv path("PATH", bin.Path().string());
        EXPECT_EQ(RuntimeExtractorPath().value(), "/usr/bin/7za");  // returned without checking it
    }
    touch(bin / "7za");
    {
        // The relative segment and the empty one are skipped, and the first absolute folder
        // holding 7za is used.
        testing::ScopedEnv path("PATH", "relative/dir::" + bin.Path().string());
        EXPECT_EQ(RuntimeExtractorPath().value(), bin / "7za");
        // A 7za bundled under the app root takes precedence over one found on PATH.
        touch(root / "resources/runtime/7zip/7za");
        EXPECT_EQ(RuntimeExtractorPath().value(), root / "resources/runtime/7zip/7za");
    }
}

// With no candidate present the result is an empty path. resources/ outranks build/Release/, which
// outranks build/.
TEST(Paths, ZoomHelperCandidatesInOrder) {
    TempAppRoot root;
    EXPECT_EQ(ScreeningZoomExecutablePath().value(), stdfs::path());
    touch(root / "thirdparty/screeningzoom/build/glyphwick-zoom");
    EXPECT_EQ(ScreeningZoomExecutablePath().value(), root / "thirdparty/screeningzoom/build/glyphwick-zoom");
    touch(root / "thirdparty/screeningzoom/build/Release/glyphwick-zoom");
    EXPECT_EQ(ScreeningZoomExecutablePath().value(),
              root / "thirdparty/screeningzoom/build/Release/glyphwick-zoom");
    stdfs::create_directories(root / "resources/screeningzoom/glyphwick-zoom");  // any kind of entry counts
    EXPECT_EQ(ScreeningZoomExecutablePath().value(), root / "resources/screeningzoom/glyphwick-zoom");
}


TEST(InstallForm, ReadFromTheMarkerBesideTheExecutable) {
    struct Case {
        const char* content;  // nullptr: no marker
        std::optional<Form> want;  // nullopt: an error
    };
    // No marker means Development, and a trailing newline is accepted. An unknown or empty marker
    // is an error whose message names the marker file.
    for (auto c : std::initializer_list<Case>{{nullptr, Form::Development},
                                              {"system\n", Form::System},
                                              {"portable", Form::Portable},
                                              {"deb\n", std::nullopt},
                                              {"", std::nullopt}}) {
        SCOPED_TRACE(c.content ? c.content : "(none)");
        TempDir exeDir;
        if (c.content)
            testing::WriteFile(exeDir / std::string(kFormFile), c.content);
        auto form = FormFor(exeDir / "glyphwick");
        if (c.want) {
            ASSERT_TRUE(form) << form.error().Message();
            EXPECT_EQ(*form, *c.want);
        } else {
            ASSERT_FALSE(form);
            EXPECT_NE(form.error().Message().find(kFormFile), std::string::npos) << form.error().Message();
        }
    }
}

TEST(AppRoot, InstalledProgramNeverTakesTheWorkingDirectory) {
    for (const char* form : {"system", "portable"}) {
        SCOPED_TRACE(form);
        TempDir exeDir, cwd;
        testing::WriteFile(exeDir / std::string(kFormFile), form);
        // The working directory carries every marker the other tests use, and each one is still
        // ignored.
        touch(cwd / "runtime.version.json");
        touch(cwd / "CMakeLists.txt");
        touch(cwd / "frontend/package.json");
        stdfs::create_directories(cwd / "resources/runtime/7zip");
        touch(cwd / "resources/runtime/7zip/7za");
        CwdGuard inCwd(cwd.Path());
        EXPECT_EQ(AppRootFor(exeDir / "glyphwick").value(), exeDir.Path());
    }
    TempDir exeDir;
    testing::WriteFile(exeDir / std::string(kFormFile), "unknown\n");
    // An unknown form makes AppRootFor fail instead of guessing a root.
    EXPECT_FALSE(AppRootFor(exeDir / "glyphwick"));
}

TEST(AppRoot, DevelopmentBuildFindsItsSourceTree) {
    TempDir tree, elsewhere;
    touch(tree / "CMakeLists.txt");
    touch(tree / "frontend/package.json");
    stdfs::create_directories(tree / "build/release");
    stdfs::create_directories(tree / "out/release");
    CwdGuard inCwd(elsewhere.Path());
    // An executable in build/<preset>/ under a source tree resolves to the tree two levels up.
    EXPECT_EQ(AppRootFor(tree / "build/release/glyphwick").value(), tree.Path());
    // Only build/<preset>/ is a build tree's place; anything else stays where it is.
    EXPECT_EQ(AppRootFor(tree / "out/release/glyphwick").value(), tree / "out/release");
}

TEST(UserDirs, XdgVariablesElseTheirDefaults) {
    struct Case {
        const char* what;
        std::optional<std::string> dataHome, configHome;
        std::string wantData, wantConfig;  // relative to HOME unless absolute
    };
    TempDir home;
    for (const auto& c : std::initializer_list<Case>{
             {"unset", std::nullopt, std::nullopt, ".local/share/glyphwick", ".config/glyphwick"},
             {"empty", "", "", ".local/share/glyphwick", ".config/glyphwick"},
             {"relative values are ignored", "data", "conf", ".local/share/glyphwick", ".config/glyphwick"},
             {"absolute values", "/srv/d", "/srv/c", "/srv/d/glyphwick", "/srv/c/glyphwick"},
         }) {
        SCOPED_TRACE(c.what);
        testing::ScopedEnv homeVar("HOME", home.Path().string());
        // nullptr unsets the variable for this scope.
        testing::ScopedEnv data("XDG_DATA_HOME", c.dataHome ? c.dataHome->c_str() : nullptr);
        testing::ScopedEnv config("XDG_CONFIG_HOME", c.configHome ? c.configHome->c_str() : nullptr);
        EXPECT_EQ(UserDataDir().value(), home.Path() / c.wantData);
        EXPECT_EQ(UserConfigDir().value(), home.Path() / c.wantConfig);
    }
    // With neither HOME nor XDG_DATA_HOME set, there is no folder to derive, and the error names
    // the variable.
    testing::ScopedEnv noHome("HOME", nullptr);
    testing::ScopedEnv noData("XDG_DATA_HOME", nullptr);
    auto dir = UserDataDir();
    ASSERT_FALSE(dir);
    EXPECT_NE(dir.error().Message().find("XDG_DATA_HOME"), std::string::npos) << dir.error().Message();
}

TEST(Paths, DevelopmentRootKeepsTheTutorialInResources) {
    TempAppRoot root;
    // A TempAppRoot has no form marker, so it reads as Development, and the tutorial comes from
    // resources/.
    EXPECT_EQ(InstallForm().value(), Form::Development);
    EXPECT_EQ(TutorialDir().value(), root / "resources/tutorial");
}

}  // namespace glyphwick::paths
