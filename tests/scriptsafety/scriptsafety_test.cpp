/*
 * Checks the Python script scanner: Analyze reports each rule it matches as a rule id with its
 * line, ValidationErrorText turns a list of violations into one message, and ValidateFile reads a
 * file and refuses it with an error of kValidationErrorKind when Analyze finds anything. The cases
 * pin where matching stops, such as whole module names, comments, string text and line endings.
 */
#include "scriptsafety/scriptsafety.h"

#include <gtest/gtest.h>

#include "support/temp_app_root.h"

namespace glyphwick::scriptsafety {
namespace {

// Each violation becomes "id@line" in the order Analyze returns them, so the expectations check
// order as well as content.
std::vector<std::string> ruleIds(std::string_view source) {
    std::vector<std::string> ids;
    for (const auto& v : Analyze(source))
        ids.push_back(v.RuleID + "@" + std::to_string(v.Line));
    return ids;
}

TEST(ScriptSafety, Rules) {
    struct Case {
        std::string_view source;
        std::vector<std::string> want;
    };
    // Read as a table: a module name must match whole (osmnx passes), text inside a string still
    // counts, a line starting with a comment is skipped but a trailing comment is scanned, a call
    // is reported before an import on the same line, and CRLF counts as one line break while a
    // lone CR does not end the line.
    for (const auto& [source, want] : std::initializer_list<Case>{
             {"import numpy as np\nimport matplotlib.pyplot as plt\nplt.show()\n", {}},
             {"import os", {"import.os@1"}},
             {"import os.path", {"import.os@1"}},
             {"from os import path", {"import.os@1"}},
             {"from  os  import  path", {"import.os@1"}},
             {"import osmnx", {}},
             {"import sys, os", {}},
             {"x=1;import subprocess", {"import.subprocess@1"}},
             {"from subprocess import run", {"import.subprocess@1"}},
             {"os.system('ls')", {"call.os.system@1"}},
             {"os . system ('ls')", {"call.os.system@1"}},
             {"myos.system('ls')", {}},
             {"os.popen('ls')", {"call.os.popen@1"}},
             {"os.remove(p)\nos.unlink(p)\nos.rmdir(p)\nos.removedirs(p)\nos.rename(a,b)\nos.replace(a,b)\nos.startfile(p)",
              {"call.os.remove@1", "call.os.remove@2", "call.os.remove@3", "call.os.remove@4", "call.os.remove@5",
               "call.os.remove@6", "call.os.remove@7"}},
             {"os.getcwd()", {}},
             {"shutil.copyfile(a, b)", {}},
             {"shutil.copy(a, b)\nshutil.copy2(a, b)\nshutil.rmtree(d)\nshutil.move(a,b)\nshutil.copytree(a,b)",
              {"call.shutil@1", "call.shutil@2", "call.shutil@3", "call.shutil@4", "call.shutil@5"}},
             {"subprocess.run(['ls'])\nsubprocess.Popen(x)\nsubprocess.check_output(x)",
              {"call.subprocess@1", "call.subprocess@2", "call.subprocess@3"}},
             {"eval('1+1')", {"call.dynamic@1"}},
             {"exec (code)", {"call.dynamic@1"}},
             {"__import__('os')", {"call.dynamic@1"}},
             {"re.compile(r'x')", {"call.dynamic@1"}},
             {"s = \"eval(\"", {"call.dynamic@1"}},
             {"my_eval(x)\nevaluate(x)", {}},
             {"# import os\n    # os.system('x')\n\t#eval(x)", {}},
             {"x = 1  # os.system('rm')", {"call.os.system@1"}},
             {"import os; os.system('ls')", {"call.os.system@1", "import.os@1"}},
             {"a = 1\r\nimport os\r\nb = 2\r\neval(b)", {"import.os@2", "call.dynamic@4"}},
             {"a = 1\rimport os\nb=2", {"import.os@1"}},
             {"x = 1\n\n\n   \nimport os", {"import.os@5"}},
         }) {
        EXPECT_EQ(ruleIds(source), want) << source;
    }
}

TEST(ScriptSafety, ViolationFieldsAndErrorText) {
    auto violations = Analyze("import numpy\n  import os; os.system('x')  \n");
    ASSERT_EQ(violations.size(), 2u);
    EXPECT_EQ(violations[0], (Violation{"call.os.system", 2, "不允许调用 os.system", "import os; os.system('x')"}));
    EXPECT_EQ(violations[1].Message, "不允许导入 os 模块");
    // The message is a fixed header, then for each violation a blank line, the line number and
    // message, and the line's text on its own line when that text is not empty; with no violations
    // only the header remains.
    EXPECT_EQ(ValidationErrorText(violations),
              "已拦截危险 Python 代码\n\n第 2 行: 不允许调用 os.system\nimport os; os.system('x')\n\n"
              "第 2 行: 不允许导入 os 模块\nimport os; os.system('x')");
    EXPECT_EQ(ValidationErrorText({}), "已拦截危险 Python 代码");
    EXPECT_EQ(ValidationErrorText({Violation{"call.dynamic", 3, "不允许使用动态执行能力", ""}}),
              "已拦截危险 Python 代码\n\n第 3 行: 不允许使用动态执行能力");
}

TEST(ScriptSafety, ValidateFile) {
    testing::TempDir dir;
    testing::WriteFile(dir / "ok.py", "import numpy as np\nprint(np.pi)\n");
    testing::WriteFile(dir / "bad.py", "import subprocess\n");
    EXPECT_TRUE(ValidateFile(dir / "ok.py").has_value());

    auto bad = ValidateFile(dir / "bad.py");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().Kind(), kValidationErrorKind);
    EXPECT_EQ(bad.error().Message(), "已拦截危险 Python 代码\n\n第 1 行: 不允许导入 subprocess 模块\nimport subprocess");

    // A missing file is a not-exist error of another kind, so a caller can tell a file that could
    // not be read from one that was refused.
    auto missing = ValidateFile(dir / "missing.py");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().IsNotExist());
    EXPECT_NE(missing.error().Kind(), kValidationErrorKind);
}

}  // namespace
}  // namespace glyphwick::scriptsafety
