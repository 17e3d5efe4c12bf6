// Export and copy of a scene's figures through the real program in serve mode, the save dialog answered
// through the test hooks, the scene rendered confined by the built runtime.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "app/program.h"
#include "core/base64.h"
#include "support/temp_app_root.h"
#include "support/tree_snapshot.h"
#include "support/xvfb.h"

namespace glyphwick::testing {
namespace {

namespace stdfs = std::filesystem;

void answerDialog(Program& program, const std::string& path) {
    httplib::Client client("127.0.0.1", program.Port());
    auto set = client.Post("/api/test/dialog", {{"X-Glyphwick-Token", program.Token()}}, Json{{"path", path}}.dump(),
                           "application/json");
    ASSERT_TRUE(set);
    ASSERT_EQ(set->status, 200);
}

bool isPng(const std::string& bytes) { return bytes.starts_with("\x89PNG\r\n\x1a\n"); }

TEST(ServeMode, SceneFiguresExportAndCopy) {
    const auto display = EnsureXvfb();
    TempAppRoot root;
    LinkSharedRuntime(root.Path());
    auto program = Program::Serve(root.Path(), {"--test-hooks"}, display);
    ASSERT_TRUE(program);
    EventStream events(program->Port(), program->Token());
    program->Result("InitializeApp");
    const std::string scene = program->Result("BootstrapWorkspace")["currentFile"];
    const auto sceneDir = root / ("Scripts/工作区_01/" + scene);
    root.Write("Scripts/工作区_01/" + scene + "/main.py",
               "import matplotlib.pyplot as plt\nplt.figure(figsize=(2, 1))\nplt.title('函数的图像')\n"
               "plt.figure(figsize=(1, 1))\nplt.plot([0, 1])\nplt.show()\n");
    const auto before = TreeSnapshot(sceneDir);

    // Bad input is refused before any dialog opens (a dialog answer left over would be used next).
    EXPECT_EQ(program->Error("ExportSceneFigures", Json{scene, "gif", 300}),
              "不支持的图片格式 \"gif\"，请选择 PNG、SVG 或 PDF");
    EXPECT_EQ(program->Error("ExportSceneFigures", Json{scene, "png", 2000}),
              "分辨率 2000 dpi 超出范围，请使用 72 到 1200 dpi");
    EXPECT_EQ(program->Error("CopySceneFigure", Json{" ", 150}), "当前没有可导出的场景");

    answerDialog(*program, "");
    EXPECT_EQ(program->Result("ExportSceneFigures", Json{scene, "png", 300}), Json::parse(R"({"paths":[]})"));

    // Two figures: numbered beside the chosen name, the extension added; PNG at the asked resolution.
    answerDialog(*program, (root / "出口/图").string());
    auto exported = program->Result("ExportSceneFigures", Json{scene, "png", 100});
    const auto first = (root / "出口/图-1.png").string(), second = (root / "出口/图-2.png").string();
    EXPECT_EQ(exported, (Json{{"paths", {first, second}}}));
    EXPECT_TRUE(isPng(ReadFile(first)));
    EXPECT_TRUE(isPng(ReadFile(second)));

    // The export also made the scene's thumbnail, outside the scene's folder.
    auto thumbnail = [&] { return program->Result("GetSceneThumbnail", Json{scene})["dataUrl"].get<std::string>(); };
    ASSERT_TRUE(events.WaitFor("scene:thumbnail", 120s)) << program->Stderr();
    EXPECT_TRUE(thumbnail().starts_with("data:image/png;base64,"));
    EXPECT_FALSE(TreeSnapshot(root / "config/thumbnails").empty());

    // Serve mode has no clipboard of its own: the page gets the picture.
    auto copied = program->Result("CopySceneFigure", Json{scene, 150});
    EXPECT_EQ(copied["copied"], false);
    const std::string url = copied["dataUrl"];
    ASSERT_TRUE(url.starts_with("data:image/png;base64,")) << url.substr(0, 40);
    auto png = base64::Decode(std::string_view(url).substr(std::string_view("data:image/png;base64,").size()));
    ASSERT_TRUE(png);
    EXPECT_TRUE(isPng(*png));

    // A new script: the old thumbnail is gone; its run's window makes the new one.
    const std::string closing = "import matplotlib.pyplot as plt\nfig = plt.figure()\nplt.plot([0, 1], [1, 0])\n"
                                "t = fig.canvas.new_timer(interval=300)\nt.add_callback(plt.close, fig)\nt.start()\nplt.show()\n";
    root.Write("Scripts/工作区_01/" + scene + "/main.py", closing + "# 改过\n");
    EXPECT_EQ(thumbnail(), "");
    EXPECT_TRUE(TreeSnapshot(root / "config/thumbnails").empty()) << "the stale thumbnail is dropped";
    EXPECT_EQ(program->Result("SaveAndRun", Json{scene, closing}), Json());
    ASSERT_TRUE(events.WaitFor("run:ready", 120s)) << program->Stderr();
    ASSERT_TRUE(events.WaitFor("scene:thumbnail", 120s, 2)) << program->Stderr();
    EXPECT_TRUE(thumbnail().starts_with("data:image/png;base64,"));
    ASSERT_TRUE(events.WaitFor("run:finished", 120s));

    // A script without a figure, and one that fails, answer their messages and write nothing.
    root.Write("Scripts/工作区_01/" + scene + "/main.py", "print('no figure')\n");
    answerDialog(*program, (root / "出口/空").string());
    EXPECT_EQ(program->Error("ExportSceneFigures", Json{scene, "svg", 300}), "这个场景没有画出图形");
    root.Write("Scripts/工作区_01/" + scene + "/main.py", "raise ValueError('数据不对')\n");
    answerDialog(*program, (root / "出口/坏").string());
    EXPECT_NE(program->Error("ExportSceneFigures", Json{scene, "pdf", 300}).find("ValueError: 数据不对"), std::string::npos);
    EXPECT_FALSE(stdfs::exists(root / "出口/空.svg"));
    EXPECT_FALSE(stdfs::exists(root / "出口/坏.pdf"));

    auto after = TreeSnapshot(sceneDir);
    after.erase("main.py");
    auto want = before;
    want.erase("main.py");
    EXPECT_EQ(after, want) << "the scene folder holds nothing of the renders";
}

}  // namespace
}  // namespace glyphwick::testing
