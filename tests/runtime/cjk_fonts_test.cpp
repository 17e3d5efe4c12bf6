#include <string>
#include <string_view>

#include "runtime_test_base.h"
#include "runtimefixture/runtime_fixture.h"
#include "support/xvfb.h"

namespace glyphwick::testing {
namespace {

using RuntimeFonts = RuntimeTest;

// The new-scene template's settings and title, a mixed Chinese and math label and negative ticks, drawn
// in a Qt5Agg window that closes after its first paint. The argument "sans-serif-list" names the font the
// other common way of pasted scripts; "without-hook" takes the runtime's font hook out first.
constexpr std::string_view kTemplateFigure = R"(
import sys, warnings
warnings.simplefilter("always")
variant = sys.argv[1]
if variant == "without-hook":
    sys.meta_path[:] = [f for f in sys.meta_path if type(f).__module__ != "glyphwick_fonts"]
import matplotlib.pyplot as plt
from matplotlib import font_manager
from PyQt5 import QtCore
plt.rcParams.update({
    "font.family": "SimHei",
    "mathtext.fontset": "cm",
    "axes.unicode_minus": False,
    "font.size": 10
})
if variant == "sans-serif-list":
    plt.rcParams["font.family"] = "sans-serif"
    plt.rcParams["font.sans-serif"] = ["Microsoft YaHei"]
fig = plt.figure(dpi=120)
plt.title("示例函数图.py")
plt.xlabel("$y=x^2$ 的图像")
plt.plot([-2, -1, 0, 1, 2], [4, 1, 0, 1, 4])
for family in ("SimHei", "Microsoft YaHei", "SimSun", "KaiTi"):
    try:
        print("family", family, font_manager.findfont(family, fallback_to_default=False))
    except ValueError:
        print("family", family, "not found")
def drawn(event):
    fig.canvas.mpl_disconnect(watch)
    print("drawn", flush=True)
    QtCore.QTimer.singleShot(0, lambda: plt.close(fig))
watch = fig.canvas.mpl_connect("draw_event", drawn)
plt.show()
)";

constexpr std::string_view kFontWarnings[] = {"missing from current font", "findfont: Font family",
                                               "does not have a glyph", "substituting with a dummy symbol"};

bool hasFontWarning(const std::string& output) {
    for (auto w : kFontWarnings)
        if (output.find(w) != std::string::npos)
            return true;
    return false;
}

TEST_F(RuntimeFonts, TemplateFigureRendersChineseWithoutWarnings) {
    EnsureXvfb();
    const std::string bundled = Rt("Lib/site-packages/glyphwick_fonts/wqy-microhei.ttc").string();
    for (std::string variant : {"template", "sans-serif-list"}) {
        ChildResult r = Python(std::string(kTemplateFigure), {variant});
        ASSERT_EQ(r.exitCode, 0) << variant << "\n" << r.output;
        EXPECT_NE(r.output.find("drawn\n"), std::string::npos) << variant << "\n" << r.output;
        EXPECT_FALSE(hasFontWarning(r.output)) << variant << "\n" << r.output;
        for (std::string_view family : {"SimHei", "Microsoft YaHei", "SimSun", "KaiTi"})
            EXPECT_NE(r.output.find("family " + std::string(family) + " " + bundled + "\n"), std::string::npos)
                << family << "\n" << r.output;
    }
}

// The same figure without the hook must trip the warning check, or the check above proves nothing.
TEST_F(RuntimeFonts, WithoutTheHookTheTemplateFigureWarns) {
    EnsureXvfb();
    ChildResult r = Python(std::string(kTemplateFigure), {"without-hook"});
    EXPECT_NE(r.output.find("findfont: Font family ['SimHei'] not found"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("missing from current font"), std::string::npos) << r.output;
}

// A machine that has a font named SimHei keeps it: a copy of DejaVu Sans renamed with fontTools is
// installed as a user font before matplotlib first scans the fonts.
constexpr std::string_view kInstallFakeSimHei = R"(
import os, sys
from fontTools.ttLib import TTFont
import matplotlib
font = TTFont(os.path.join(matplotlib.get_data_path(), "fonts", "ttf", "DejaVuSans.ttf"))
for record in font["name"].names:
    if record.nameID in (1, 4, 6, 16):
        record.string = "SimHei"
os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)
font.save(sys.argv[1])
)";

constexpr std::string_view kFindFamilies = R"(
from matplotlib import font_manager
for family in ("SimHei", "Microsoft YaHei"):
    print("family", family, font_manager.findfont(family, fallback_to_default=False))
)";

TEST_F(RuntimeFonts, AFontTheMachineHasKeepsItsName) {
    const auto fake = app_ / "home/.local/share/fonts/FakeSimHei.ttf";
    ChildResult made = Python(std::string(kInstallFakeSimHei), {fake.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;

    ChildResult r = Python(std::string(kFindFamilies));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("family SimHei " + fake.string() + "\n"), std::string::npos) << r.output;
    const std::string bundled = Rt("Lib/site-packages/glyphwick_fonts/wqy-microhei.ttc").string();
    EXPECT_NE(r.output.find("family Microsoft YaHei " + bundled + "\n"), std::string::npos) << r.output;
}

// matplotlib rebuilds its font list mid-run when a cached font file has gone; the aliases must survive.
constexpr std::string_view kStaleCache = R"(
import glob, json, os
cache, = glob.glob(os.path.join(os.environ["MPLCONFIGDIR"], "fontlist-v*.json"))
with open(cache) as f:
    data = json.load(f)
for entry in data["ttflist"]:
    if entry["name"] == "DejaVu Sans":
        entry["fname"] = "/nonexistent/DejaVuSans.ttf"
with open(cache, "w") as f:
    json.dump(data, f)
from matplotlib import font_manager
print("dejavu", font_manager.findfont("DejaVu Sans"))
print("family SimHei", font_manager.findfont("SimHei", fallback_to_default=False))
)";

TEST_F(RuntimeFonts, AliasesSurviveAFontCacheRebuild) {
    ChildResult warm = Python("import matplotlib.font_manager");
    ASSERT_EQ(warm.exitCode, 0) << warm.output;

    ChildResult r = Python(std::string(kStaleCache));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("dejavu /nonexistent/"), std::string::npos) << r.output;
    const std::string bundled = Rt("Lib/site-packages/glyphwick_fonts/wqy-microhei.ttc").string();
    EXPECT_NE(r.output.find("family SimHei " + bundled + "\n"), std::string::npos) << r.output;
    EXPECT_FALSE(hasFontWarning(r.output)) << r.output;
}

}  // namespace
}  // namespace glyphwick::testing
