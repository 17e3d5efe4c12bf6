#include "app/entry.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/first_start.h"
#include "app/handoff.h"
#include "app/shutdown_signals.h"
#include "app/window_placement.h"
#include "bridge/app.h"
#include "bridge/shell_context.h"
#include "core/text.h"
#include "platform/instancelock/instance_lock.h"
#include "paths/paths.h"
#include "services/service_set.h"
#include "shell/http/loopback_server.h"
#include "shell/window/window_module.h"
#include "platform/startupdiag/startupdiag.h"
#include "platform/windowmetrics/window_metrics.h"

namespace glyphwick::app {

namespace {

constexpr std::string_view kUsage = "usage: glyphwick [--serve [PORT] [--test-hooks]] [FILE.gwk | FILE.gwkw ...]";

Status runServe(bridge::App& app, const Options& options) {
    shell::http::LoopbackServer server({.port = options.port, .testHooks = options.testHooks});
    TRY(server.Bind());
    ShutdownSignals signals([&server] { server.Stop(); });
    return server.Run(app, [&server] {
        // The one line a browser or a test needs; nothing else is printed, so the token stays here.
        fmt::print("GLYPHWICK_URL {}\n", server.URL());
        std::fflush(stdout);
    });
}

// Where the teacher left the window, fitted to the monitors there are now; nothing when there is no
// saved place or its monitor is gone.
std::optional<shell::window::Placement> restoredPlacement(const std::filesystem::path& file,
                                                          const std::vector<shell::window::ScreenRect>& areas,
                                                          windowmetrics::Size minimum) {
    auto saved = LoadWindowPlacement(file);
    if (!saved)
        return std::nullopt;
    std::vector<windowmetrics::Rect> rects;
    for (const auto& a : areas)
        rects.push_back({a.x, a.y, a.width, a.height});
    auto placed = windowmetrics::RestorePlacement(saved->rect, rects, minimum);
    if (!placed)
        return std::nullopt;
    return shell::window::Placement{{placed->x, placed->y, placed->width, placed->height}, saved->maximised};
}

Status runNative(bridge::App& app) {
    const auto* window = TRY(shell::window::Load());
    TRY(window->init());
    auto area = window->primaryWorkArea();
    // GDK reports logical pixels, which are the 96-per-inch units the metrics expect.
    windowmetrics::Size pixels{area.width, area.height};
    auto initial = windowmetrics::InitialWindowSize(pixels);
    auto minimum = windowmetrics::MinimumWindowSize(pixels);
    auto config = TRY(paths::ConfigDir());
    const auto placementFile = config / "window.json";
    ShutdownSignals signals([window] { window->requestQuit(); });
    return window->runWindow(app, {.title = "Glyphwick",
                                   .width = initial.width,
                                   .height = initial.height,
                                   .minWidth = minimum.width,
                                   .minHeight = minimum.height,
                                   .placement = restoredPlacement(placementFile, window->workAreas(), minimum),
                                   .onClosePlacement =
                                       [placementFile](const shell::window::Placement& placement) {
                                           const auto& r = placement.rect;
                                           if (auto saved = SaveWindowPlacement(
                                                   placementFile, {{r.x, r.y, r.width, r.height}, placement.maximised});
                                               !saved)
                                               fmt::print(stderr, "could not keep the window's place: {}\n",
                                                          saved.error().Message());
                                       },
                                   .dataDir = config / "webview",
                                   .findAsset = shell::FindPageAsset});
}

// The relaunched build starts as this one did. Only a test run may point the updater elsewhere or
// behave as a machine that cannot confine scenes.
services::StartOverrides startOverrides(const Options& options, std::span<const std::string_view> args) {
    services::StartOverrides overrides;
    overrides.relaunchArgs.assign(args.begin(), args.end());
    if (!options.testHooks)
        return overrides;
    auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    overrides.manifestURL = env("GLYPHWICK_TEST_UPDATE_MANIFEST_URL");
    overrides.publicKey = env("GLYPHWICK_TEST_UPDATE_PUBLIC_KEY");
    overrides.caFile = env("GLYPHWICK_TEST_UPDATE_CA_FILE");
    overrides.confinement.Disabled = env("GLYPHWICK_TEST_CONFINEMENT") == "off";
    return overrides;
}

// Where the running instance keeps the secret that a later start's hand-over must show.
Result<std::filesystem::path> handoffSecretPath() { return TRY(paths::ConfigDir()) / "instance.key"; }

// An installed program starts its user with the tutorial; a development tree is seeded by its scripts.
Status seedFirstStart() {
    if (TRY(paths::InstallForm()) == paths::Form::Development)
        return {};
    return SeedTutorial(TRY(paths::TutorialDir()), TRY(paths::ScriptsDir()));
}

}  // namespace

Result<Options> ParseArgs(std::span<const std::string_view> args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--serve") {
            options.serve = true;
            if (i + 1 < args.size() && !args[i + 1].starts_with("-")) {
                std::string_view port = args[++i];
                int value = 0;
                for (char c : port) {
                    if (c < '0' || c > '9' || value > 65535) {
                        value = -1;
                        break;
                    }
                    value = value * 10 + (c - '0');
                }
                if (value <= 0 || value > 65535)
                    return Fail(fmt::format("invalid port {}\n{}", text::Quote(port), kUsage));
                options.port = value;
            }
        } else if (arg == "--test-hooks") {
            options.testHooks = true;
        } else if (!arg.starts_with("-")) {
            options.files.emplace_back(arg);
        } else {
            return Fail(fmt::format("unknown argument {}\n{}", text::Quote(arg), kUsage));
        }
    }
    if (options.testHooks && !options.serve)
        return Fail(fmt::format("--test-hooks needs --serve\n{}", kUsage));
    return options;
}

int Main(int argc, char** argv) {
    // A page or a client that goes away mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto options = ParseArgs(args);
    if (!options) {
        fmt::print(stderr, "{}\n", options.error().Message());
        return 1;
    }
    // Headless use has nobody to close a dialog: its start-up errors go to standard error.
    auto report = [serve = options->serve](std::string_view message) {
        auto text = startupdiag::StartupErrorText(message);
        if (serve)
            startupdiag::PrintStartupError(startupdiag::kTitle, text);
        else
            shell::window::ShowStartupError(startupdiag::kTitle, text);
        return 1;
    };
    try {
        std::error_code ec;
        auto files = OpenablePaths(options->files, std::filesystem::current_path(ec));
        if (!files)
            return report(files.error().Message());
        auto lock = instancelock::Acquire();
        if (!lock && !files->empty()) {
            // The running instance opens them; this start has nothing more to do.
            auto secret = handoffSecretPath();
            auto handed = secret ? HandOff(instancelock::kPort, *secret, *files) : Status(Fail(secret.error()));
            if (!handed)
                return report(Error::Wrap("could not hand the files to the running Glyphwick", handed.error()).Message());
            return 0;
        }
        if (!lock)
            return report(Error::Wrap("failed to acquire single-instance lock on 127.0.0.1:49152", lock.error()).Message());
        if (auto seeded = seedFirstStart(); !seeded)
            return report(Error::Wrap("could not prepare the Glyphwick folder", seeded.error()).Message());
        // The context outlives the services that emit through it; the services outlive App.
        bridge::ShellContext context;
        auto services = services::NewServiceSet(context, startOverrides(*options, args));
        if (!services)
            return report(services.error().Message());
        context.RequestOpen(std::move(*files));
        // Without a secret no later start can hand files over; the program itself works on.
        std::optional<HandoffListener> handoff;
        auto secretFile = handoffSecretPath();
        auto secret = secretFile ? NewHandoffSecret(*secretFile) : Result<std::string>(Fail(secretFile.error()));
        if (secret)
            handoff.emplace(lock->Socket(), std::move(*secret),
                            [&context](std::vector<std::string> paths) { context.RequestOpen(std::move(paths)); });
        else
            fmt::print(stderr, "files opened later will not reach this window: {}\n", secret.error().Message());
        auto app = bridge::NewApp((*services)->Services(), context);
        Status shellResult = options->serve ? runServe(*app, *options) : runNative(*app);
        handoff.reset();
        if (!shellResult)
            return report(shellResult.error().Message());
        (void)lock->Release();
        return 0;
    } catch (const std::exception& e) {
        return report(e.what());
    } catch (...) {
        return report("unknown fatal error");
    }
}

}  // namespace glyphwick::app
