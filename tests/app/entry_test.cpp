/*
 * Checks ParseArgs, which turns the command line into serve mode, a port, the test-hook flag and a
 * list of files, or else an error whose message includes the usage line. The first test walks a
 * table of flag combinations. The second shows that files may come before or after the serve
 * flags.
 */
#include "app/entry.h"

#include <gtest/gtest.h>

#include <vector>

namespace glyphwick::app {
namespace {

// Without a port, --serve gives 0. Ports 0, 65536 and 12ab are refused, as are --test-hooks
// without --serve and any unknown flag.
TEST(ParseArgs, ModesAndRefusals) {
    struct Case {
        std::vector<std::string_view> args;
        bool ok, serve;
        int port;
        bool hooks;
    };
    for (const auto& c : std::vector<Case>{
             {{}, true, false, 0, false},
             {{"--serve"}, true, true, 0, false},
             {{"--serve", "8123"}, true, true, 8123, false},
             {{"--serve", "--test-hooks"}, true, true, 0, true},
             {{"--serve", "8123", "--test-hooks"}, true, true, 8123, true},
             {{"--serve", "0"}, false, false, 0, false},
             {{"--serve", "65536"}, false, false, 0, false},
             {{"--serve", "12ab"}, false, false, 0, false},
             {{"--test-hooks"}, false, false, 0, false},
             {{"--verbose"}, false, false, 0, false},
         }) {
        auto got = ParseArgs(c.args);
        // The last argument is printed so a failing row can be told apart.
        ASSERT_EQ(got.has_value(), c.ok) << (c.args.empty() ? "" : c.args.back());
        if (got) {
            EXPECT_EQ(got->serve, c.serve);
            EXPECT_EQ(got->port, c.port);
            EXPECT_EQ(got->testHooks, c.hooks);
        } else {
            EXPECT_NE(got.error().Message().find("usage: glyphwick"), std::string::npos);
        }
    }
}

TEST(ParseArgs, FilesToOpenBesideTheModes) {
    struct Case {
        std::vector<std::string_view> args;
        std::vector<std::string> files;
        int port;
    };
    for (const auto& c : std::vector<Case>{
             {{"图.gwk"}, {"图.gwk"}, 0},
             {{"a.gwk", "/b/c.gwkw"}, {"a.gwk", "/b/c.gwkw"}, 0},
             {{"--serve", "8123", "a.gwk"}, {"a.gwk"}, 8123},
             {{"a.gwk", "--serve"}, {"a.gwk"}, 0},
         }) {
        auto got = ParseArgs(c.args);
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(got->files, c.files);
        EXPECT_EQ(got->port, c.port);
    }
}

}  // namespace
}  // namespace glyphwick::app
