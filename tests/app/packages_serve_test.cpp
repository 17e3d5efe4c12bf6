// The package methods of the real program, with dialog answers set through the test hooks.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "app/program.h"
#include "support/temp_app_root.h"

namespace glyphwick::testing {
namespace {

TEST(ServeMode, PackageMethods) {
    TempAppRoot root;
    auto program = Program::Serve(root.Path(), {"--test-hooks"});
    ASSERT_TRUE(program);
    program->Result("BootstrapWorkspace");

    // Scene export: the extension is added, a blank scene name is refused, a cancelled dialog is no error.
    EXPECT_EQ(program->Error("ExportScenePackage", Json{" "}), "当前没有可导出的场景");
    AnswerDialog(*program, "");
    EXPECT_EQ(program->Result("ExportScenePackage", Json{"示例函数图"}), Json::parse(R"({"path":"","sceneName":""})"));
    AnswerDialog(*program, (root / "出口/示例").string());
    const auto scenePackage = (root / "出口/示例.gwk").string();
    EXPECT_EQ(program->Result("ExportScenePackage", Json{"示例函数图"}),
              (Json{{"path", scenePackage}, {"sceneName", "示例函数图"}}));
    ASSERT_TRUE(std::filesystem::is_regular_file(scenePackage));

    // A dropped package: checked by name first, then imported as a new scene at the end of the order.
    EXPECT_EQ(program->Error("ImportScenePackageFromPath", Json{"  "}), "未选择 .gwk 场景包");
    EXPECT_EQ(program->Error("ImportScenePackageFromPath", Json{(root / "a.zip").string()}), "只能导入 .gwk 场景包");
    std::filesystem::copy_file(scenePackage, root / "大写.GWK");
    auto imported = program->Result("ImportScenePackageFromPath", Json{(root / "大写.GWK").string()});
    EXPECT_EQ(imported["cancelled"], false);
    EXPECT_EQ(imported["workspace"]["currentFile"], "示例函数图 副本2");
    EXPECT_EQ(imported["workspace"]["scripts"], (Json{"示例函数图", "示例函数图 副本2"}));
    EXPECT_EQ(root.Read("Scripts/工作区_01/示例函数图 副本2/main.py"), root.Read("Scripts/工作区_01/示例函数图/main.py"));

    // Through the open dialog, and cancelled.
    AnswerDialog(*program, scenePackage);
    EXPECT_EQ(program->Result("ImportScenePackage")["workspace"]["currentFile"], "示例函数图 副本3");
    AnswerDialog(*program, "");
    auto cancelled = program->Result("ImportScenePackage");
    EXPECT_EQ(cancelled["cancelled"], true);
    EXPECT_EQ(cancelled["workspace"]["scripts"], Json::array());

    // Workspaces.
    EXPECT_EQ(program->Error("ExportWorkspacePackage", Json{Json::array()}), "请选择至少一个工作区");
    AnswerDialog(*program, (root / "出口/全部").string());
    EXPECT_EQ(program->Result("ExportWorkspacePackage", Json::array({Json::array({"工作区_01", " 工作区_01"})})),
              (Json{{"path", (root / "出口/全部.gwkw").string()}, {"workspaces", Json::array({"工作区_01", " 工作区_01"})}}));
    AnswerDialog(*program, scenePackage);
    EXPECT_EQ(program->Error("ImportWorkspacePackage"), "只能导入 .gwkw 工作区包");
    AnswerDialog(*program, (root / "出口/全部.gwkw").string());
    auto workspaces = program->Result("ImportWorkspacePackage");
    EXPECT_EQ(workspaces["cancelled"], false);
    EXPECT_EQ(workspaces["importedWorkspaces"], Json{"工作区_01 副本2"});
    EXPECT_EQ(workspaces["workspace"]["currentWorkspace"], "工作区_01 副本2");
    EXPECT_EQ(workspaces["workspace"]["scripts"], (Json{"示例函数图", "示例函数图 副本2", "示例函数图 副本3"}));

    EXPECT_TRUE(std::filesystem::is_empty(root / ".tmp"));
    program->Result("Quit");
    EXPECT_EQ(program->Wait(), 0) << program->Stderr();
}

}  // namespace
}  // namespace glyphwick::testing
