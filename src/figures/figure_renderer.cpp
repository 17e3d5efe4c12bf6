/*
 * Renders the matplotlib figures a scene script draws and writes them to files. Render starts the
 * script through a Python wrapper in the runtime and collects one base64 line per figure on
 * standard output under a byte cap and a deadline. parseOutput decodes those lines and checks each
 * against the requested format with LooksLike. WriteFigures then names the files through
 * OutputPaths and writes each one atomically.
 */
#include "figures/figure_renderer.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/text.h"
#include "platform/atomicfile/atomic_file.h"
#include "platform/confinement/confinement.h"
#include "platform/process/process.h"
#include "runner/runner.h"

namespace glyphwick::figures {

namespace stdfs = std::filesystem;

namespace {

// Both markers end in a space, matching the bytes the wrapper writes before its payload.
constexpr std::string_view kFigureMarker = "__GLYPHWICK_FIGURE__ ";
constexpr std::string_view kEndMarker = "__GLYPHWICK_FIGURES_END__ ";
// Lines of stderr kept for the error shown when the script fails.
constexpr std::size_t kTracebackLines = 15;

// Figures leave through a private copy of standard output; the script's own prints go to standard
// error, so they can neither corrupt nor pose as a figure by accident. Text is drawn as paths in SVG
// (the file looks the same without the fonts) and fonts are embedded as TrueType in PDF (Chinese stays
// extractable; matplotlib's default Type 3 draws characters beyond Latin-1 as pictures).
constexpr std::string_view kRenderWrapper = R"py(import base64, io, os, runpy, sys
_gw_out = os.fdopen(os.dup(1), "wb")
os.dup2(2, 1)
import matplotlib
matplotlib.use("Agg", force=True)
import matplotlib.pyplot as _gw_plt
_gw_format = os.environ["GLYPHWICK_FIGURE_FORMAT"]
_gw_dpi = int(os.environ["GLYPHWICK_FIGURE_DPI"])
_gw_limit = int(os.environ["GLYPHWICK_FIGURE_LIMIT"])
def _gw_emit(*args, **kwargs):
    numbers = _gw_plt.get_fignums()[:_gw_limit]
    for number in numbers:
        fig = _gw_plt.figure(number)
        # An animation sets up its first frame on the first draw.
        fig.canvas.draw()
        data = io.BytesIO()
        with matplotlib.rc_context({"svg.fonttype": "path", "pdf.fonttype": 42}):
            if _gw_format == "png":
                fig.savefig(data, format="png", dpi=_gw_dpi)
            else:
                fig.savefig(data, format=_gw_format)
        _gw_out.write(b"__GLYPHWICK_FIGURE__ " + base64.b64encode(data.getvalue()) + b"\n")
    _gw_out.write(b"__GLYPHWICK_FIGURES_END__ %d\n" % len(numbers))
    _gw_out.flush()
    sys.stderr.flush()
    os._exit(0)
# What the script has drawn when it would first wait for the teacher is the figure.
_gw_plt.show = _gw_emit
_gw_plt.pause = _gw_emit
sys.argv = sys.argv[1:]
try:
    runpy.run_path(sys.argv[0], run_name="__main__")
except SystemExit as error:
    if error.code not in (None, 0):
        raise
_gw_emit()
)py";

// Each byte goes through unsigned char, since passing a negative char to toupper or tolower is
// undefined.
std::string asciiCase(std::string_view s, int (*convert)(int)) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(convert(static_cast<unsigned char>(c)));
    return out;
}

// substr clamps, so input shorter than the prefix compares unequal.
bool startsWith(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// The caller must ensure four bytes exist from at; 00 00 00 0D reads as 13.
std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The figures in the order written, when the output ends with a complete, consistent set.
Result<std::vector<std::string>> parseOutput(std::string_view out, Format format) {
    std::vector<std::string> figures;
    std::optional<std::size_t> announced;
    while (!out.empty()) {
        auto newline = out.find('\n');
        auto line = out.substr(0, newline);
        out = newline == std::string_view::npos ? std::string_view() : out.substr(newline + 1);
        // Any other line is ignored; the wrapper sends the script's own prints to stderr.
        if (line.starts_with(kFigureMarker)) {
            auto bytes = base64::Decode(line.substr(kFigureMarker.size()));
            // One bad figure fails the whole render.
            if (!bytes || !LooksLike(format, *bytes))
                return Fail(fmt::format("渲染结果不是有效的 {} 文件", asciiCase(Extension(format), ::toupper)));
            figures.push_back(std::move(*bytes));
        } else if (line.starts_with(kEndMarker)) {
            auto count = text::TrimSpace(line.substr(kEndMarker.size()));
            std::size_t n = 0;
            // Digits accumulate only while n is below 1000, and any non-digit sets it to 1000, so
            // the value stays under 10000; 3 reads as 3, and 3x as 1000.
            for (char c : count)
                n = std::isdigit(static_cast<unsigned char>(c)) && n < 1000 ? n * 10 + (c - '0') : 1000;
            announced = n;
        }
    }
    // A missing end marker means the wrapper never reached its emit; a count that differs from the
    // figures decoded makes the output count as incomplete.
    if (!announced || *announced != figures.size())
        return Fail("渲染没有正常结束，没有得到图形");
    // A clean run that drew nothing announces 0 and gets the no-figure message.
    if (figures.empty())
        return Fail(std::string(kMsgNoFigure));
    return figures;
}

}  // namespace

Result<Format> ParseFormat(std::string_view text) {
    // Trimmed and lowercased first, so ' PNG ' gives Format::Png; the error quotes the text as
    // given.
    auto lower = asciiCase(text::TrimSpace(text), ::tolower);
    if (lower == "png")
        return Format::Png;
    if (lower == "svg")
        return Format::Svg;
    if (lower == "pdf")
        return Format::Pdf;
    return Fail(fmt::format("不支持的图片格式 {}，请选择 PNG、SVG 或 PDF", text::Quote(text)));
}

std::string_view Extension(Format format) {
    switch (format) {
        case Format::Png: return "png";
        case Format::Svg: return "svg";
        case Format::Pdf: return "pdf";
    }
    // Reached only for a value outside the enum's named cases.
    return "png";
}

Result<int> CheckDpi(std::int64_t dpi) {
    if (dpi < kMinDpi || dpi > kMaxDpi)
        return Fail(fmt::format("分辨率 {} dpi 超出范围，请使用 {} 到 {} dpi", dpi, kMinDpi, kMaxDpi));
    return static_cast<int>(dpi);
}

// 33 bytes cover the 8-byte signature, the IHDR length and type, its 13 data bytes and the 4-byte
// CRC; width sits at 16 and height at 20.
std::optional<std::pair<std::uint32_t, std::uint32_t>> PngSize(std::string_view bytes) {
    // Signature, then the IHDR chunk first: length 13, type, width, height.
    if (bytes.size() < 33 || !startsWith(bytes, "\x89PNG\r\n\x1a\n") || bigEndian32(bytes, 8) != 13 ||
        bytes.substr(12, 4) != "IHDR")
        return std::nullopt;
    auto w = bigEndian32(bytes, 16), h = bigEndian32(bytes, 20);
    if (w == 0 || h == 0)
        return std::nullopt;
    return std::pair{w, h};
}

bool LooksLike(Format format, std::string_view bytes) {
    switch (format) {
        // The IEND trailer must close the data, so a truncated PNG fails.
        case Format::Png: return PngSize(bytes).has_value() && bytes.ends_with(std::string_view("IEND\xae\x42\x60\x82"));
        case Format::Svg:
            return startsWith(bytes, "<?xml") && bytes.find("<svg") != std::string_view::npos &&
                   text::TrimSpace(bytes).ends_with("</svg>");
        case Format::Pdf:
            // %%EOF only has to appear at the end of the last 1024 bytes once trailing whitespace
            // is trimmed.
            return startsWith(bytes, "%PDF-") && text::TrimSpace(bytes.substr(bytes.size() > 1024 ? bytes.size() - 1024 : 0))
                                                     .ends_with("%%EOF");
    }
    return false;
}

// One figure keeps the chosen path; several get numbered names, e.g. plot.png with 3 figures gives
// plot-1.png, plot-2.png and plot-3.png; 0 gives none.
std::vector<stdfs::path> OutputPaths(const stdfs::path& chosen, std::size_t count) {
    if (count == 1)
        return {chosen};
    std::vector<stdfs::path> paths;
    for (std::size_t i = 1; i <= count; ++i)
        paths.push_back(chosen.parent_path() /
                        (chosen.stem().string() + "-" + std::to_string(i) + chosen.extension().string()));
    return paths;
}

Result<std::vector<stdfs::path>> WriteFigures(const stdfs::path& chosen, const std::vector<std::string>& figures) {
    auto paths = OutputPaths(chosen, figures.size());
    // Each file is written atomically with mode 0644; the first failure stops the loop and leaves
    // files already written in place.
    for (std::size_t i = 0; i < figures.size(); ++i)
        TRY(atomicfile::Write(paths[i], figures[i],
                              stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read |
                                  stdfs::perms::others_read));
    return paths;
}

Result<std::vector<std::string>> Renderer::Render(const RenderRequest& request) {
    // After Shutdown no new render starts.
    if (stop_.stop_requested())
        return Fail("程序正在退出");
    auto runtimeDir = TRY(locations_.RuntimeDir());
    launcher_.Prepare(runtimeDir);
    // Warm when it can be: the wrapper switches to Agg itself, since a warm child's matplotlib has
    // already read its back end.
    auto started = TRY(launcher_.Start(runtimeDir, request.sceneDir, kRenderWrapper,
                                       {"MPLBACKEND=Agg", "QT_QPA_PLATFORM=offscreen",
                                        "GLYPHWICK_FIGURE_FORMAT=" + std::string(Extension(request.format)),
                                        fmt::format("GLYPHWICK_FIGURE_DPI={}", request.dpi),
                                        fmt::format("GLYPHWICK_FIGURE_LIMIT={}", request.maxFigures)}));
    auto child = std::move(started.child);

    std::string out;
    bool overflow = false;
    runner::StreamTail err;
    auto drained = child.Drain(
        [&](std::string_view chunk) {
            if (overflow)
                return;
            if (out.size() + chunk.size() > kMaxOutputBytes) {
                overflow = true;
                (void)child.KillGroup();
                return;
            }
            out.append(chunk);
        },
        [&](std::string_view chunk) { err.Write(chunk); }, stop_.get_token(),
        std::chrono::steady_clock::now() + timeout_);
    // Whatever the script left in its group goes with it, also after a clean end.
    (void)child.KillGroup();
    auto exit = child.Wait();
    if (exit)
        *exit = confinement::ScriptExit(*exit, started.confined);

    // Timeout, stop and overflow are checked before the exit status, because the kill they cause
    // would otherwise be reported as a script failure.
    if (drained && *drained == process::DrainEnd::TimedOut)
        return Fail(fmt::format("渲染图形超过 {} 秒，已停止；请检查脚本在 plt.show() 之前是否有很长的计算",
                                std::chrono::duration_cast<std::chrono::seconds>(timeout_).count()));
    if (drained && *drained == process::DrainEnd::Stopped)
        return Fail("程序正在退出，渲染已停止");
    // The shift turns the byte cap into whole MiB.
    if (overflow)
        return Fail(fmt::format("图形数据超过 {} MiB，已停止", kMaxOutputBytes >> 20));
    // The error type and the last traceback lines come from the stderr tail.
    if (auto failure = runner::ProcessFailure(exit, drained)) {
        const auto text = err.Text();
        return Fail(runner::RunError{runner::DetectErrorType(text, failure), runner::TailLines(text, kTracebackLines),
                                     failure}
                        .Text());
    }
    // Figures are parsed only after a clean finish.
    return parseOutput(out, request.format);
}

// A requested stop ends a running drain with Stopped and refuses later renders.
void Renderer::Shutdown() { stop_.request_stop(); }

std::string_view RenderWrapperScript() { return kRenderWrapper; }

}  // namespace glyphwick::figures
