/*
 * Checks Python source text line by line against a fixed table of RE2 patterns and turns the hits
 * into violations. The table is compiled on first use and then shared. Analyze splits the text
 * into lines, skips blank and comment lines, and records one violation per rule matching a line.
 * ValidateFile reads a file, runs Analyze and wraps any hits into an error of kind
 * kValidationErrorKind carrying ValidationErrorText.
 */
#include "scriptsafety/scriptsafety.h"

#include <algorithm>
#include <cassert>
#include <memory>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/fs.h"
#include "core/text.h"

namespace glyphwick::scriptsafety {

namespace {

struct Rule {
    std::string_view id;
    std::unique_ptr<RE2> re;
    std::string_view message;
};

std::vector<Rule> compileRules() {
    struct Source {
        std::string_view id, pattern, message;
    };
    // The import and dynamic-call patterns need a line start or a non-identifier character before
    // the name, so myeval( does not match. The \b after os keeps import osx out but still catches
    // import os.path.
    static constexpr Source sources[] = {
        {"import.os", R"((^|[^A-Za-z0-9_])(import\s+os\b|from\s+os\s+import\b))", "不允许导入 os 模块"},
        {"import.subprocess", R"((^|[^A-Za-z0-9_])(import\s+subprocess\b|from\s+subprocess\s+import\b))",
         "不允许导入 subprocess 模块"},
        {"call.os.system", R"(\bos\s*\.\s*system\s*\()", "不允许调用 os.system"},
        {"call.os.popen", R"(\bos\s*\.\s*popen\s*\()", "不允许调用 os.popen"},
        {"call.os.remove", R"(\bos\s*\.\s*(remove|unlink|rmdir|removedirs|rename|replace|startfile)\s*\()",
         "不允许执行危险的 os 文件或系统操作"},
        {"call.shutil", R"(\bshutil\s*\.\s*(rmtree|move|copy2?|copytree)\s*\()", "不允许执行危险的 shutil 文件操作"},
        {"call.subprocess", R"(\bsubprocess\s*\.\s*(run|call|Popen|check_call|check_output)\s*\()",
         "不允许启动外部进程"},
        {"call.dynamic", R"((^|[^A-Za-z0-9_])(eval|exec|compile|__import__)\s*\()", "不允许使用动态执行能力"},
    };
    std::vector<Rule> rules;
    for (const auto& s : sources) {
        auto re = std::make_unique<RE2>(s.pattern, RE2::Quiet);
        assert(re->ok());
        rules.push_back(Rule{s.id, std::move(re), s.message});
    }
    return rules;
}

// Compiled once, read-only afterwards, so Analyze may run from several threads.
const std::vector<Rule>& rules() {
    static const std::vector<Rule> table = compileRules();
    return table;
}

}  // namespace

std::vector<Violation> Analyze(std::string_view source) {
    std::vector<Violation> found;
    int number = 0;
    // Only "\n" and "\r\n" end a line; a lone "\r" stays inside it.
    for (std::size_t start = 0; start <= source.size();) {
        // Because the loop runs while start <= size, a text ending in a line feed yields one last
        // empty line, which is skipped; an empty source yields one empty line and no violations.
        std::size_t end = source.find('\n', start);
        if (end == std::string_view::npos)
            end = source.size();
        std::string_view line = source.substr(start, end - start);
        // The carriage return is dropped only before a found line feed, so a final line ending in
        // a lone carriage return keeps it.
        if (!line.empty() && line.back() == '\r' && end < source.size())
            line.remove_suffix(1);
        start = end + 1;
        ++number;
        std::string_view trimmed = text::TrimSpace(line);
        // Only whole comment lines are skipped: a # after code hides nothing, and a match inside a
        // string literal counts too.
        if (trimmed.empty() || trimmed.front() == '#')
            continue;
        for (const auto& rule : rules()) {
            // The untrimmed line is matched, so ^ anchors at the real line start; one line yields
            // one violation per matching rule.
            if (RE2::PartialMatch(line, *rule.re))
                found.push_back(Violation{std::string(rule.id), number, std::string(rule.message), std::string(trimmed)});
        }
    }
    // Lines already arrive in order; the sort orders hits within one line by rule id, e.g.
    // call.os.system before import.os.
    std::stable_sort(found.begin(), found.end(), [](const Violation& a, const Violation& b) {
        if (a.Line != b.Line)
            return a.Line < b.Line;
        return a.RuleID < b.RuleID;
    });
    return found;
}

std::string ValidationErrorText(const std::vector<Violation>& violations) {
    std::string text = "已拦截危险 Python 代码";
    for (const auto& v : violations) {
        text += "\n\n";
        text += v.Snippet.empty() ? fmt::format("第 {} 行: {}", v.Line, v.Message)
                                  : fmt::format("第 {} 行: {}\n{}", v.Line, v.Message, v.Snippet);
    }
    return text;
}

Status ValidateFile(const std::filesystem::path& path) {
    auto source = TRY(fs::ReadFile(path));
    auto violations = Analyze(source);
    if (violations.empty())
        return {};
    return Fail(Error(ValidationErrorText(violations), {}, std::string(kValidationErrorKind)));
}

}  // namespace glyphwick::scriptsafety
