// A scene's figures out of the program: export to files through the save dialog, copy to the clipboard.
// The page writes the scene's pending code before it calls either.

#include <fmt/format.h>

#include "bridge/methods.h"
#include "core/base64.h"
#include "core/text.h"
#include "layout/scene_files.h"

namespace glyphwick::bridge {

namespace {

// What target hands back once every check passes: the renderer, the scene directory, and a DPI
// already validated by CheckDpi.
struct Target {
    figures::Renderer* renderer = nullptr;
    std::filesystem::path sceneDir;
    int dpi = figures::kDefaultDpi;
};

// The checks both methods share, before any dialog opens or anything is rendered.
Result<Target> target(const Services& services, std::string_view scene, std::int64_t dpi) {
    // figures may be null in Services, and then both figure methods refuse before doing anything.
    if (!services.figures)
        return Fail("这个版本不能导出图片");
    if (text::TrimSpace(scene).empty())
        return Fail("当前没有可导出的场景");
    // null from the page reads as 0: the default resolution.
    const int chosen = TRY(figures::CheckDpi(dpi == 0 ? figures::kDefaultDpi : dpi));
    // A runtime that is not ready fails with its own summary text, before any dialog opens or
    // anything renders.
    auto status = TRY(services.runtime.Status());
    if (!status.Ready)
        return Fail(status.Summary);
    // The directory is resolved and then tested, so a name without a scene directory is refused
    // with the name quoted.
    auto dir = TRY(services.scenes.SceneDir(scene));
    if (!layout::IsSceneDir(dir))
        return Fail(fmt::format("场景 {} 不存在", text::Quote(scene)));
    return Target{services.figures, std::move(dir), chosen};
}

}  // namespace

void BindFigureMethods(Dispatcher& dispatcher, const Services& services, ShellContext& context) {
    dispatcher.Bind<std::string, std::string, std::int64_t>(
        "ExportSceneFigures",
        [&services, &context](const std::string& scene, const std::string& formatText,
                              std::int64_t dpi) -> Result<OrderedJson> {
            // The context guard runs before the format is parsed or any dialog opens.
            TRY(context.Require());
            auto shell = context.Shell();
            auto format = TRY(figures::ParseFormat(formatText));
            auto where = TRY(target(services, scene, dpi));
            // Example: the extension "png" gives the filter label "PNG 图片 (*.png)" and the default
            // file name "<scene>.png", with the scene name trimmed.
            const auto ext = std::string(figures::Extension(format));
            auto upper = ext;
            for (char& c : upper)
                c = static_cast<char>(c - 'a' + 'A');
            auto path = TRY(shell->SaveFileDialog(
                {"导出图片", std::string(text::TrimSpace(scene)) + "." + ext, {upper + " 图片 (*." + ext + ")", "*." + ext}}));
            OrderedJson out = OrderedJson::object();
            out["paths"] = OrderedJson::array();
            // An empty path means the dialog was cancelled. The reply is then an empty paths list,
            // and nothing is rendered.
            if (path.empty())
                return out;
            // The suffix test ignores case, so "Fig.PNG" is kept as is and "Fig" becomes
            // "Fig.png".
            if (!text::HasSuffixFold(path, "." + ext))
                path += "." + ext;
            // Rendering starts only after a path is chosen, and every path that WriteFigures
            // reports goes into the reply.
            auto drawn = TRY(where.renderer->Render({where.sceneDir, format, where.dpi}));
            for (const auto& written : TRY(figures::WriteFigures(path, drawn)))
                out["paths"].push_back(written.string());
            // After an export, a thumbnail refresh is requested only when a thumbnail service
            // exists and a workspace is current.
            if (services.thumbnails)
                if (auto workspace = services.workspaces.Current())
                    services.thumbnails->Request(workspace->Name(), std::string(text::TrimSpace(scene)), where.sceneDir);
            return out;
        });

    // A data URL, or "" while the scene has no thumbnail of its current script.
    dispatcher.Bind<std::string>("GetSceneThumbnail", [&services](const std::string& scene) -> Result<OrderedJson> {
        OrderedJson out = OrderedJson::object();
        out["dataUrl"] = "";
        // Without a thumbnail service, or with a blank scene name, the reply is the empty dataUrl
        // rather than a failure.
        if (!services.thumbnails || text::TrimSpace(scene).empty())
            return out;
        auto workspace = TRY(services.workspaces.Current());
        auto dir = TRY(services.scenes.SceneDir(workspace, scene));
        // When Get yields no picture, dataUrl stays "".
        if (auto png = TRY(services.thumbnails->Get(workspace.Name(), scene, dir)))
            out["dataUrl"] = "data:image/png;base64," + base64::Encode(*png);
        return out;
    });

    dispatcher.Bind<std::string, std::int64_t>(
        "CopySceneFigure", [&services, &context](const std::string& scene, std::int64_t dpi) -> Result<OrderedJson> {
            TRY(context.Require());
            auto shell = context.Shell();
            auto where = TRY(target(services, scene, dpi));
            // Only the first rendered picture is used, whether it is copied or returned.
            auto drawn = TRY(where.renderer->Render({where.sceneDir, figures::Format::Png, where.dpi, 1}));
            OrderedJson out = OrderedJson::object();
            // When CopyImage reports false, the reply carries copied false and the same PNG as a
            // base64 data URL.
            if (TRY(shell->CopyImage(drawn.front()))) {
                out["copied"] = true;
                return out;
            }
            out["copied"] = false;
            out["dataUrl"] = "data:image/png;base64," + base64::Encode(drawn.front());
            return out;
        });
}

}  // namespace glyphwick::bridge
