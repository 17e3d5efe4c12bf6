// The native window is a module that only window mode loads.

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app/program.h"
#include "support/temp_app_root.h"

namespace glyphwick::testing {
namespace {

// Reads the process's memory-map listing from /proc. If the path cannot be opened, the stream
// reads nothing and the result is an empty string.
std::string maps(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(WindowModule, ServeModeNeverMapsTheToolkit) {
    TempAppRoot root;
    LinkSharedRuntime(root.Path());
    auto program = Program::Serve(root.Path());
    ASSERT_TRUE(program);
    // The maps are read only after InitializeApp has been asked for, so the check also covers any
    // library that initialization would load.
    program->Result("InitializeApp");
    auto mapped = maps(program->Pid());
    // Without this guard an empty listing, for example from an unreadable /proc entry, would make
    // every absence check below pass.
    ASSERT_NE(mapped.find("glyphwick"), std::string::npos) << "the program's own maps are readable";
    for (const char* library : {"glyphwick-window.so", "libgtk-3.so", "libwebkit2gtk-4.1.so",
                                "libjavascriptcoregtk-4.1.so", "libgdk-3.so"})
        EXPECT_EQ(mapped.find(library), std::string::npos) << library;
    // Serve mode is expected to end on SIGTERM with exit code 0. Its standard error is printed if
    // it does not.
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 0) << program->Stderr();
}

// An installation without the module: window mode says so (on standard error, since the box itself
// is drawn by the module) and ends with exit code 1.
TEST(WindowModule, MissingModuleIsAStartupError) {
    TempAppRoot root;
    // The copy sits alone in a fresh bin directory, so a module looked up beside the executable
    // cannot be found.
    auto lonely = root / "bin" / "glyphwick";
    std::filesystem::create_directories(lonely.parent_path());
    std::filesystem::copy_file(GLYPHWICK_PROGRAM, lonely);
    std::filesystem::permissions(lonely, std::filesystem::perms::owner_all);
    // This shows the build itself did produce the module, so the failure below comes from the
    // copy's empty directory and not from a broken build.
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(GLYPHWICK_PROGRAM).parent_path() / "glyphwick-window.so"))
        << "the build puts the module beside the program";

    process::Options options = process::Command(lonely, {});
    options.workDir = root.Path();
    auto out = process::RunToEnd(options);
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_EQ(out->exit.code, 1);
    // The message names the exact path beside the copied program where the module was looked for.
    // The loader's own reason follows and is not checked.
    EXPECT_NE(out->err.find("Glyphwick Startup Error\nGlyphwick failed to start.\n\nError: cannot load the window module " +
                            lonely.parent_path().string() + "/glyphwick-window.so: "),
              std::string::npos)
        << out->err;
}

}  // namespace
}  // namespace glyphwick::testing
