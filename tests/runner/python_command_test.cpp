/*
 * Checks the helpers that prepare a Python run: finding the interpreter in a runtime folder,
 * building the child's environment, and killing a process tree.
 */
#include "runner/python_command.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "support/temp_app_root.h"

namespace glyphwick::runner {
namespace {

TEST(PythonCommand, ResolvesInterpreterThenFallback) {
    testing::TempDir dir;
    auto missing = ResolvePythonCommand(dir.Path());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().Message(), "python runtime not found; expected ./runtime/bin/python3 or ./runtime/bin/python");

    // An empty file is found, so the lookup does not need an executable file; bin/python3 wins
    // once both exist.
    testing::WriteFile(dir / "bin/python", "");
    EXPECT_EQ(ResolvePythonCommand(dir.Path()).value().Interpreter, dir / "bin/python");
    testing::WriteFile(dir / "bin/python3", "");
    auto command = ResolvePythonCommand(dir.Path()).value();
    EXPECT_EQ(command.Interpreter, dir / "bin/python3");
    // -I starts Python isolated, keeping PYTHON* variables, the user site folder and the script's
    // own folder off the module path.
    EXPECT_EQ(command.Args, std::vector<std::string>{"-I"});
}

TEST(PythonCommand, EnvironmentEntries) {
    // Qt's plugin paths hang off the runtime root, and the Qt bin folder goes in front of the
    // given PATH.
    auto env = BuildPythonEnv("/rt", "/usr/bin:/bin");
    EXPECT_EQ(env, (std::vector<std::string>{"MPLBACKEND=Qt5Agg", "GLYPHWICK_RUN_READY_SENTINEL=__GLYPHWICK_RUN_READY__",
                                             "QT_QPA_PLATFORM_PLUGIN_PATH=/rt/Lib/site-packages/PyQt5/Qt5/plugins/platforms",
                                             "QT_PLUGIN_PATH=/rt/Lib/site-packages/PyQt5/Qt5/plugins",
                                             "PATH=/rt/Lib/site-packages/PyQt5/Qt5/bin:/usr/bin:/bin"}));
    // An empty PATH gets no trailing separator, which would mean the working directory.
    EXPECT_EQ(BuildPythonEnv("/rt", "").back(), "PATH=/rt/Lib/site-packages/PyQt5/Qt5/bin");
}

TEST(PythonCommand, KillProcessTree) {
    // Zero and negative pids return success and leave the test process alive, though kill() would
    // read them as process groups.
    EXPECT_TRUE(KillProcessTree(0).has_value());
    EXPECT_TRUE(KillProcessTree(-5).has_value());
    auto child = process::Child::Spawn(process::Command("/bin/sleep", {"300"}));
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(KillProcessTree(child->Pid()).has_value());
    EXPECT_EQ(child->Wait().value().Text(), "signal: killed");
}

}  // namespace
}  // namespace glyphwick::runner
