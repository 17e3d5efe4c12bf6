#include "packages/packages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/json.h"
#include "core/text.h"
#include "layout/scene_files.h"
#include "layout/scene_names.h"
#include "packages/pack.h"
#include "packages/private_dir.h"
#include "packages/tree_copy.h"
#include "store/notes.h"

namespace glyphwick::packages {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kWorkspacesDir = "workspaces";
constexpr std::uintmax_t kMaxManifestBytes = 1 << 20;

// The unpacked scene: the whole folder when main.py lies at its root (named after the package file),
// else the first top-level folder in byte order that holds one.
Result<std::pair<stdfs::path, std::string>> findScene(const stdfs::path& unpacked, const stdfs::path& package) {
    if (layout::IsSceneDir(unpacked))
        return std::pair{unpacked, layout::stripExtension(package.filename().string())};
    for (const auto& entry : TRY(fs::ListDir(unpacked))) {
        if (TRY(fs::IsDirectory(entry.path())) && layout::IsSceneDir(entry.path()))
            return std::pair{entry.path(), entry.path().filename().string()};
    }
    return Fail("未在 .gwk 包中找到 main.py");
}

Result<std::vector<std::string>> readManifest(const stdfs::path& unpacked) {
    const auto path = unpacked / kManifestFile;
    auto st = TRY(fs::Stat(path));
    if (st.type() != stdfs::file_type::regular)
        return Fail("不是有效的 .gwkw 工作区包");
    std::error_code ec;
    if (stdfs::file_size(path, ec) > kMaxManifestBytes && !ec)
        return Fail(fmt::format("manifest.json 超过 {} KiB，不是有效的 .gwkw 工作区包", kMaxManifestBytes >> 10));
    auto doc = TRY(json::ParseBounded(TRY(fs::ReadFile(path)), 8));
    if (!doc.is_object() || !doc.contains("kind") || doc["kind"] != kWorkspacePackageKind)
        return Fail("不是有效的 .gwkw 工作区包");
    std::vector<std::string> names;
    if (auto list = doc.find("workspaces"); list != doc.end() && !list->is_null()) {
        if (!list->is_array())
            return Fail("不是有效的 .gwkw 工作区包");
        for (const auto& name : *list) {
            if (!name.is_string())
                return Fail("不是有效的 .gwkw 工作区包");
            names.push_back(name.get<std::string>());
        }
    }
    return names;
}

Status refuseOversizedPicture(const stdfs::path& sceneDir) {
    if (auto name = TRY(store::OversizedPicture(sceneDir)))
        return Fail(store::PictureTooLargeMessage(*name, "已拒绝导入"));
    return {};
}

// An unpacked workspace made ready to copy in: its loose scripts become scenes as a listing would make
// them, so that a main.py at its top never makes the copy pass for a scene of the old flat layout (which
// the next look at the workspaces would move into the default workspace); then the pictures of every
// folder in it are checked.
Status prepareWorkspace(const stdfs::path& dir) {
    TRY(store::AdoptLooseScripts(dir));
    for (const auto& entry : TRY(fs::ListDir(dir)))
        if (TRY(fs::Stat(entry.path())).type() == stdfs::file_type::directory)
            TRY(refuseOversizedPicture(entry.path()));
    return {};
}

}  // namespace

std::vector<std::string> WorkspaceNames(const std::vector<std::string>& raw) {
    std::vector<std::string> names;
    for (const auto& r : raw)
        if (auto name = workspaces::NormalizeName(r); !name.empty())
            names.push_back(std::move(name));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::string WorkspaceManifest(const std::vector<std::string>& names) {
    OrderedJson doc = OrderedJson::object();
    doc["formatVersion"] = 1;
    doc["kind"] = kWorkspacePackageKind;
    doc["workspaces"] = names;
    return json::Dump(doc, false);
}

Transfers::Transfers(workspaces::Manager& workspaces, store::Store& scenes) : workspaces_(workspaces), scenes_(scenes) {}

Status Transfers::ExportScenePackage(std::string_view scene, const stdfs::path& package) {
    auto workspace = TRY(workspaces_.Current());
    auto dir = TRY(scenes_.SceneDir(workspace, scene));
    TRY(fs::Stat(layout::SceneScript(dir)));
    return WritePackage(package, std::nullopt, {{dir.filename().string(), dir, false}});
}

Result<std::string> Transfers::ImportScenePackage(const stdfs::path& package) {
    auto unpacked = TRY(PrivateDir::MakeTemp("glyphwick-gwk-"));
    TRY(Unpack(package, unpacked.Path(), limits_));
    auto [source, name] = TRY(findScene(unpacked.Path(), package));
    TRY(refuseOversizedPicture(source));

    // Copied next to the scenes first and moved in whole, so that a failed copy leaves no half scene
    // and nobody sees one meanwhile.
    // The copy lies one level down, so that the staging folder never looks like a scene to a listing.
    auto workspace = TRY(workspaces_.Current());
    auto staged = TRY(PrivateDir::Make(workspace.Dir(), ".glyphwick-import-"));
    const auto copy = staged.Path() / "scene";
    if (::mkdir(copy.c_str(), 0755) != 0)
        return Fail(Error::FromErrno("mkdir", fs::PathText(copy), errno));
    TRY(CopyTreeInto(source, copy));
    return scenes_.AddSceneFolder(workspace, copy, name);
}

Status Transfers::ExportWorkspacePackage(const std::vector<std::string>& raw, const stdfs::path& package) {
    auto names = WorkspaceNames(raw);
    if (names.empty())
        return Fail("当前没有可导出的工作区");
    // Any lease pins every workspace: none can be renamed or deleted while it is written.
    auto pin = TRY(workspaces_.Current());
    std::vector<PackTree> trees;
    for (const auto& name : names)
        trees.push_back({std::string(kWorkspacesDir) + "/" + name, TRY(workspaces_.WorkspaceDir(name)), true});
    return WritePackage(package, WorkspaceManifest(names), trees);
}

Result<std::vector<std::string>> Transfers::ImportWorkspacePackage(const stdfs::path& package) {
    auto unpacked = TRY(PrivateDir::MakeTemp("glyphwick-gwkw-"));
    TRY(Unpack(package, unpacked.Path(), limits_));
    auto names = WorkspaceNames(TRY(readManifest(unpacked.Path())));
    if (names.empty())
        return Fail(".gwkw 工作区包中没有可导入的工作区");
    // Every workspace is checked before the first is made, so a bad package adds nothing.
    std::vector<stdfs::path> sources;
    for (const auto& name : names) {
        auto dir = unpacked.Path() / kWorkspacesDir / name;
        if (TRY(fs::Stat(dir)).type() != stdfs::file_type::directory)
            return Fail(fmt::format("工作区 {} 不是有效目录", text::Quote(name)));
        // "." and ".." name no folder of their own; the reservation below refuses them.
        if (layout::isEntryName(name))
            TRY(prepareWorkspace(dir));
        sources.push_back(std::move(dir));
    }
    auto reserved = TRY(workspaces_.ReserveWorkspaceImports(names));
    std::vector<std::string> created;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto& [name, dir] = reserved.workspaces[i];
        if (auto copied = CopyTreeInto(sources[i], dir); !copied) {
            for (const auto& made : reserved.workspaces)
                (void)fs::RemoveAll(made.second);
            return Fail(copied.error());
        }
        created.push_back(name);
    }
    return created;
}

}  // namespace glyphwick::packages
