/*
 * Checks the figure renderer from start to finish, and the helpers that parse user choices and
 * write results. A Fixture pairs a temporary app root with a renderer that uses the shared runtime
 * and launcher. Each test writes a script into a scene folder, renders it, and inspects the
 * returned bytes. PNG sizes are checked against inches times DPI. SVG must be well-formed XML. PDF
 * fonts and text are checked with pdffonts and pdftotext. The file tests cover timeout, shutdown,
 * format and DPI checks, and the naming of written figures.
 */
#include "figures/figure_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/process.h"
#include "runtimefixture/runtime_fixture.h"
#include "support/temp_app_root.h"
#include "support/tree_snapshot.h"

namespace glyphwick::figures {
namespace {

namespace stdfs = std::filesystem;

struct Fixture {
    testing::TempAppRoot root;
    testing::FixedLocations locations;
    Renderer renderer;

    explicit Fixture(std::chrono::milliseconds timeout = kRenderTimeout)
        : renderer(locations, testing::SharedLauncher(), timeout) {
        locations.runtime = testing::SharedRuntime();
    }
    // Writes the code as main.py in a folder under Scripts/工作区 and returns that folder. Calls that
    // reuse a name overwrite the same folder, so the loop below rewrites one scene on every pass.
    stdfs::path scene(std::string_view code, std::string_view name = "场景") {
        auto dir = root / "Scripts/工作区" / name;
        testing::WriteFile(dir / "main.py", code);
        return dir;
    }
};

// A tool of the system run on a file; its standard output.
std::string tool(std::string_view program, std::vector<std::string> args) {
    // Runs a system program to completion and returns its standard output. A failed start or a
    // nonzero exit adds a non-fatal test failure and returns an empty string, so the caller's
    // later checks fail on the empty output instead of stopping the test.
    auto out = process::RunToEnd(process::Command(std::string(program), std::move(args)));
    if (!out || !out->exit.Success()) {
        ADD_FAILURE() << program << " failed: " << (out ? out->err : out.error().Message());
        return {};
    }
    return out->out;
}

constexpr std::string_view kTitle = "函数的图像";

struct Script {
    std::string_view name;
    std::string_view code;
    // Width and height in inches for each expected figure. For example, {4, 3} at 150 DPI should
    // give a 600 by 450 pixel PNG.
    std::vector<std::pair<double, double>> sizes;  // inches of each figure; empty: an error is expected
    std::string_view error = {};                   // a piece of the expected error
};

// Scripts name no font: the Chinese title must come out right through the runtime's defaults. The
// first one also prints a line that looks like a figure, which must not count as one.
const std::vector<Script> kScripts = {
    {"Chinese title",
     "import matplotlib.pyplot as plt\nprint('__GLYPHWICK_FIGURE__ AAAA')\nplt.figure(figsize=(4, 3))\n"
     "plt.title('函数的图像')\nplt.plot([0, 1, 2], [0, 1, 4])\nplt.show()\nraise SystemExit('never reached')\n",
     {{4, 3}}},
    {"two figures",
     "import matplotlib.pyplot as plt\nplt.figure(figsize=(4, 3))\nplt.title('函数的图像')\nplt.plot([0, 1])\n"
     "plt.figure(figsize=(2, 2.5))\nplt.bar([1, 2], [3, 4])\nplt.show()\n",
     {{4, 3}, {2, 2.5}}},
    {"slider",
     "import matplotlib.pyplot as plt\nfrom matplotlib.widgets import Slider\nimport numpy as np\n"
     "fig, ax = plt.subplots(figsize=(5, 4))\nplt.subplots_adjust(bottom=0.25)\nx = np.linspace(0, 6, 100)\n"
     "line, = ax.plot(x, np.sin(x))\nax.set_title('函数的图像')\n"
     "s = Slider(fig.add_axes([0.2, 0.1, 0.6, 0.03]), '频率', 0.5, 3, valinit=1)\n"
     "s.on_changed(lambda v: line.set_ydata(np.sin(v * x)))\nplt.show()\n",
     {{5, 4}}},
    {"animation",
     "import matplotlib.pyplot as plt\nfrom matplotlib.animation import FuncAnimation\nimport numpy as np\n"
     "fig, ax = plt.subplots(figsize=(4, 3))\nax.set_title('函数的图像')\nx = np.linspace(0, 6, 50)\n"
     "line, = ax.plot(x, np.sin(x))\n"
     "anim = FuncAnimation(fig, lambda i: line.set_ydata(np.sin(x + i / 10)), frames=100, interval=20)\n"
     "plt.show()\n",
     {{4, 3}}},
    {"sympy plot",
     "from sympy import symbols, plot\nx = symbols('x')\nplot(x**2, (x, -2, 2), title='函数的图像', size=(3, 2))\n",
     {{3, 2}}},
    {"failing script", "import matplotlib.pyplot as plt\nplt.plot([1])\nraise ValueError('数据不对')\n", {},
     "ValueError: 数据不对"},
    {"no figure", "print('nothing drawn')\n", {}, kMsgNoFigure},
};

TEST(FigureRenderer, ScriptsInEveryFormat) {
    Fixture f;
    constexpr int kDpi = 150;
    for (const auto& script : kScripts) {
        for (Format format : {Format::Png, Format::Svg, Format::Pdf}) {
            const std::string where = std::string(script.name) + " as " + std::string(Extension(format));
            auto dir = f.scene(script.code);
            // The snapshot is taken after the script is written, so the comparison only checks
            // that rendering adds and changes nothing in the scene folder.
            const auto before = testing::TreeSnapshot(dir);
            auto figures = f.renderer.Render({dir, format, kDpi});
            EXPECT_EQ(testing::TreeSnapshot(dir), before) << where << ": the scene folder changed";
            if (script.sizes.empty()) {
                // Error cases must fail in every format, and the message must contain the expected
                // fragment, such as the Python exception line or kMsgNoFigure.
                ASSERT_FALSE(figures) << where;
                EXPECT_NE(figures.error().Message().find(script.error), std::string::npos)
                    << where << ": " << figures.error().Message();
                continue;
            }
            ASSERT_TRUE(figures) << where << ": " << figures.error().Message();
            ASSERT_EQ(figures->size(), script.sizes.size()) << where;
            for (std::size_t i = 0; i < figures->size(); ++i) {
                const auto& bytes = (*figures)[i];
                EXPECT_TRUE(LooksLike(format, bytes)) << where << " #" << i;
                if (format == Format::Png) {
                    auto size = PngSize(bytes);
                    ASSERT_TRUE(size) << where;
                    // Pixel size is inches times DPI, rounded. For example, 2.5 × 150 = 375 pixels
                    // for the second figure of "two figures".
                    EXPECT_EQ(size->first, std::lround(script.sizes[i].first * kDpi)) << where << " #" << i;
                    EXPECT_EQ(size->second, std::lround(script.sizes[i].second * kDpi)) << where << " #" << i;
                    continue;
                }
                testing::TempDir out;
                const auto file = out / ("figure." + std::string(Extension(format)));
                testing::WriteFile(file, bytes);
                if (format == Format::Svg) {
                    // The title must not be stored as SVG text elements.
                    EXPECT_EQ(bytes.find("<text"), std::string::npos) << where;
                    // Python's ElementTree parser exits nonzero on malformed XML, and tool reports
                    // that as a failure.
                    tool("python3", {"-c", "import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])", file.string()});
                } else if (i == 0) {  // the first figure of each script carries the Chinese title
                    auto fonts = tool("pdffonts", {file.string()});
                    // The table's rows after its two header lines: every font embedded ("emb" is "yes").
                    std::size_t rows = 0;
                    std::string_view rest = fonts;
                    for (int skip = 0; skip < 2 && !rest.empty(); ++skip)
                        rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));
                    while (!rest.empty()) {
                        auto line = rest.substr(0, rest.find('\n'));
                        // The clamp lets the last line end without a newline, because removing
                        // line.size() + 1 would run one past the end.
                        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
                        ++rows;
                        // The spaces around "yes" make it match only as a whole column value.
                        EXPECT_NE(line.find(" yes "), std::string_view::npos) << where << ": not embedded: " << line;
                    }
                    // At least two font rows are needed: one for the Latin text and one for the
                    // Chinese title.
                    EXPECT_GE(rows, 2u) << where << ": a Latin and a Chinese font\n" << fonts;
                    EXPECT_NE(fonts.find("WenQuanYi"), std::string::npos) << where << "\n" << fonts;
                    // The "-" argument sends the extracted text to standard output. The title must
                    // come back as real, searchable text.
                    auto text = tool("pdftotext", {file.string(), "-"});
                    EXPECT_NE(text.find(kTitle), std::string::npos) << where << "\n" << text;
                }
            }
        }
    }
}

// Without the runtime's Chinese fallback the same title is drawn as boxes: the picture must differ
// from that one, or the size checks above would pass on boxes too.
TEST(FigureRenderer, ChineseIsDrawnNotBoxes) {
    // Three renders of a 3 by 1 inch figure: the default fonts, fonts forced to DejaVu Sans, and
    // no title at all. Each uses its own folder.
    Fixture f;
    const std::string figure = "plt.figure(figsize=(3, 1))\nplt.axis('off')\nplt.title('函数的图像')\nplt.show()\n";
    auto chinese = f.renderer.Render({f.scene("import matplotlib.pyplot as plt\n" + figure), Format::Png, 100});
    auto boxes = f.renderer.Render(
        {f.scene("import matplotlib.pyplot as plt\nplt.rcParams['font.family'] = ['DejaVu Sans']\n" + figure, "boxes"),
         Format::Png, 100});
    auto nothing = f.renderer.Render(
        {f.scene("import matplotlib.pyplot as plt\nplt.figure(figsize=(3, 1))\nplt.axis('off')\nplt.show()\n", "empty"),
         Format::Png, 100});
    ASSERT_TRUE(chinese && boxes && nothing);
    EXPECT_NE(chinese->front(), boxes->front());
    // This comparison also rules out a title that was drawn as nothing.
    EXPECT_NE(chinese->front(), nothing->front());
}

TEST(FigureRenderer, AScriptThatNeverReachesShowIsStopped) {
    // A 3-second limit keeps this endless loop short. The error must name that same limit in
    // seconds.
    Fixture f(std::chrono::seconds(3));
    auto figures = f.renderer.Render({f.scene("import matplotlib.pyplot as plt\nplt.plot([1])\nwhile True:\n    pass\n"),
                                      Format::Png, 72});
    ASSERT_FALSE(figures);
    EXPECT_NE(figures.error().Message().find("超过 3 秒"), std::string::npos) << figures.error().Message();
}

TEST(FigureRenderer, ShutdownRefusesRenders) {
    Fixture f;
    f.renderer.Shutdown();
    // After Shutdown, Render must fail instead of starting the script.
    EXPECT_FALSE(f.renderer.Render({f.scene("import matplotlib.pyplot as plt\nplt.plot([1])\n"), Format::Png, 72}));
}

TEST(FigureFiles, ChecksOfInput) {
    // Format names are accepted case-insensitively and with surrounding spaces. Other names, and
    // names that only start with a valid one, are refused.
    for (auto [text, ok] : std::initializer_list<std::pair<std::string_view, bool>>{
             {"png", true}, {"SVG", true}, {" pdf ", true}, {"jpg", false}, {"", false}, {"png.exe", false}})
        EXPECT_EQ(ParseFormat(text).has_value(), ok) << text;
    // DPI must be between 72 and 1200, inclusive. The last value is 4294967596, whose low 32 bits
    // are 300, so it must be refused on its full 64-bit value.
    for (auto [dpi, ok] : std::initializer_list<std::pair<std::int64_t, bool>>{
             {72, true}, {300, true}, {1200, true}, {71, false}, {1201, false}, {0, false}, {-300, false},
             {(std::int64_t{1} << 32) + 300, false}})
        EXPECT_EQ(CheckDpi(dpi).has_value(), ok) << dpi;
    // Near misses of each format are refused.
    EXPECT_FALSE(LooksLike(Format::Png, "\x89PNG\r\n\x1a\n"));
    // A PDF header without a trailing %%EOF is refused.
    EXPECT_FALSE(LooksLike(Format::Pdf, "%PDF-1.4 no end"));
    // XML whose root is not SVG is refused, and so is PDF content checked as SVG.
    EXPECT_FALSE(LooksLike(Format::Svg, "<?xml version='1.0'?><html></html>"));
    EXPECT_FALSE(LooksLike(Format::Svg, "%PDF-1.4\n%%EOF"));
}

TEST(FigureFiles, OneFigureTakesTheChosenNameSeveralAreNumbered) {
    testing::TempDir dir;
    auto one = WriteFigures(dir / "图.png", {"a"});
    ASSERT_TRUE(one) << one.error().Message();
    // A single figure is written under the exact chosen name.
    EXPECT_EQ(*one, std::vector<stdfs::path>{dir / "图.png"});
    auto three = WriteFigures(dir / "图.svg", {"a", "b", "c"});
    ASSERT_TRUE(three) << three.error().Message();
    // Several figures get -1, -2, -3 added before the extension, in the order given.
    EXPECT_EQ(*three, (std::vector<stdfs::path>{dir / "图-1.svg", dir / "图-2.svg", dir / "图-3.svg"}));
    EXPECT_EQ(testing::ReadFile(dir / "图-2.svg"), "b");
    // Four entries: 图.png from the first call plus the three numbered SVGs.
    EXPECT_EQ(testing::TreeSnapshot(dir.Path()).size(), 4u) << "no temporary file is left";
}

}  // namespace
}  // namespace glyphwick::figures
