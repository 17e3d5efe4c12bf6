/*
 * Loads the native window module from the executable's own folder and checks that it offers this
 * build's interface. Load finds that folder through /proc/self/exe and hands the module's path to
 * LoadFrom. LoadFrom opens the module, fetches its entry point and compares the version in the
 * table it returns. ShowStartupError uses that module when possible and otherwise writes to
 * standard error.
 */
#include "shell/window/window_module.h"

#include <dlfcn.h>

#include <fmt/format.h>

#include "platform/startupdiag/startupdiag.h"

namespace glyphwick::shell::window {

namespace {

Result<std::filesystem::path> executableDir() {
    std::error_code ec;
    // The link names the running executable itself, so the folder does not depend on the working
    // directory.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return Fail(Error::FromCode("readlink", "/proc/self/exe", ec));
    return self.parent_path();
}

}  // namespace

Result<const Api*> LoadFrom(const std::filesystem::path& path) {
    auto fail = [&](std::string_view why) {
        return Fail(fmt::format("cannot load the window module {}: {}", path.string(), why));
    };
    // RTLD_LOCAL: the module's own copies of shared code never stand in for the executable's.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return fail(why ? why : "unknown error");
    }
    // Never closed: the shell it creates outlives the window loop inside the backend.
    auto entry = reinterpret_cast<EntryPoint>(::dlsym(handle, kEntryPoint));
    if (!entry)
        return fail(fmt::format("no entry point {}", kEntryPoint));
    const Api* api = entry();
    // A null table is reported as interface 0 in the message.
    if (!api || api->version != kApiVersion)
        return fail(fmt::format("it is from another build (interface {}, expected {})", api ? api->version : 0,
                                kApiVersion));
    return api;
}

Result<const Api*> Load() {
    // The first call loads the module and stores the result in a function-local static; every
    // later call returns that same result, success or failure, without retrying.
    static const Result<const Api*> loaded = []() -> Result<const Api*> {
        auto dir = TRY(executableDir());
        return LoadFrom(dir / kModuleFile);
    }();
    return loaded;
}

void ShowStartupError(std::string_view title, std::string_view text) {
    auto api = Load();
    if (api && (*api)->showStartupError(title, text))
        return;
    startupdiag::PrintStartupError(title, text);
    // When the module failed to load, the reason follows the original title and text on standard
    // error.
    if (!api)
        startupdiag::PrintStartupError(title, api.error().Message());
}

}  // namespace glyphwick::shell::window
