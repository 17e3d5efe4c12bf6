/*
 * Runs child programs with a modified copy of this process's environment, and gives a fixture that
 * runs the shared runtime's interpreter the way scene runs do. RunChild merges the changes into
 * the inherited environment and folds the process library's outcome into a ChildResult.
 * RuntimeTest::SetUp takes the runtime root from SharedRuntime, and Python builds the environment
 * and command on top of it before calling RunChild.
 */
#include "runtime_test_base.h"

#include <sys/stat.h>

#include <cstdlib>
#include <exception>

#include "runtimefixture/runtime_fixture.h"

namespace glyphwick::testing {

ChildResult RunChild(process::Options options, const EnvChanges& env) {
    std::vector<std::string> entries;
    for (auto& entry : process::CurrentEnv()) {
        // An entry with no '=' is taken whole as its name.
        const auto name = entry.substr(0, entry.find('='));
        bool changed = false;
        // A name listed in env is dropped from the inherited copy whether its change has a value
        // or not, so a nullopt change removes it: with PATH=/bin inherited and {PATH, nullopt},
        // the child gets no PATH.
        for (const auto& change : env)
            changed = changed || change.first == name;
        if (!changed)
            entries.push_back(std::move(entry));
    }
    for (const auto& [name, value] : env)
        if (value)
            entries.push_back(name + "=" + *value);
    options.env = std::move(entries);

    ChildResult result;
    auto out = process::RunToEnd(options);
    // When the program cannot be run, output carries the error message and exited and exitCode
    // keep their defaults, false and -1.
    if (!out) {
        result.output = out.error().Message();
        return result;
    }
    result.exited = out->exit.signal == 0;
    // A death by signal gives exitCode -1 instead of the code field, so it cannot pass for a real
    // exit code.
    result.exitCode = out->exit.signal == 0 ? out->exit.code : -1;
    // Standard output comes first, then standard error, not in the order they were written.
    result.output = out->out + out->err;
    return result;
}

void RuntimeTest::SetUp() {
    try {
        // SharedRuntime throws on a missing archive or a failed unpack; FAIL() turns that into a
        // test failure and returns from SetUp, so the test body does not run.
        root_ = SharedRuntime();
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
}

ChildResult RuntimeTest::Python(const std::string& script, const std::vector<std::string>& args,
                                const EnvChanges& extra) const {
    const auto home = app_.Path() / "home";
    const auto plugins = Rt("Lib/site-packages/PyQt5/Qt5/plugins");
    std::filesystem::create_directories(home / ".runtime");
    ::chmod((home / ".runtime").c_str(), 0700);
    const char* path = std::getenv("PATH");
    EnvChanges env = {
        {"MPLBACKEND", "Qt5Agg"},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", (plugins / "platforms").string()},
        {"QT_PLUGIN_PATH", plugins.string()},
        {"PATH", Rt("Lib/site-packages/PyQt5/Qt5/bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
        {"HOME", home.string()},
        {"MPLCONFIGDIR", (home / "mpl").string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_RUNTIME_DIR", (home / ".runtime").string()},
        // The tree is shared by the test processes; its byte code is compiled when the archive is built.
        {"PYTHONDONTWRITEBYTECODE", "1"},
        {"PYTHONPATH", std::nullopt},
        {"PYTHONHOME", std::nullopt},
        {"PYTHONSTARTUP", std::nullopt},
    };
    env.insert(env.end(), extra.begin(), extra.end());

    std::vector<std::string> argv = {"-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    auto options = process::Command(Rt("bin/python3"), argv);
    // The working directory is the application root, so relative paths in the script resolve
    // there.
    options.workDir = app_.Path();
    return RunChild(options, env);
}

}  // namespace glyphwick::testing
