/*
 * Tests the onboarding store: how it decides at construction whether the configuration directory
 * shows earlier use, how ResolveOnboarding chooses between unseen and suppressed, how
 * SaveOnboarding lets a tour move only forward, and how it refuses bad input or an unreadable
 * state file without touching disk. Each test builds stores on a temporary app root with a fixed
 * zone and a clock that always returns kNow, so the stamps written to JSON are exact. The describe
 * helper turns a result into "version/status/lastStep/suppressionReason", or into an error line,
 * and most assertions compare against that text.
 */
#include "appstate/onboarding.h"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/temp_app_root.h"
#include "support/tree_snapshot.h"

namespace glyphwick::appstate {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::WriteFile;

// 2026-12-16T10:00:00Z
constexpr std::chrono::sys_seconds kNow{std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + 10h};

// Runs the test in a fixed zone, so stamps have a known offset.
class ZoneGuard {
public:
    // Saves any existing TZ before overwriting it. tzset makes the C library read TZ again, so
    // local-time conversions use the new zone at once.
    explicit ZoneGuard(const char* zone) {
        if (const char* tz = std::getenv("TZ"))
            old_ = tz, hadOld_ = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores the earlier TZ, or removes it if none was set, so later tests see the zone they
    // started with.
    ~ZoneGuard() {
        hadOld_ ? ::setenv("TZ", old_.c_str(), 1) : ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string old_;
    // Tells an unset TZ apart from one set to an empty value, so the destructor brings back
    // whichever case it found.
    bool hadOld_ = false;
};

class Onboarding : public ::testing::Test {
protected:
    testing::TempAppRoot root;
    // The POSIX zone "CST-8" is eight hours east of UTC, because the sign is inverted. This gives
    // the +08:00 offset expected in stamps.
    ZoneGuard zone{"CST-8"};
    // Declared after root because members are initialized in declaration order and this path is
    // built from root.
    std::filesystem::path configDir = root / "config";
    std::filesystem::path statePath = configDir / "app-state.json";

    // Each call builds a new Store, which checks the configuration directory again. The tests
    // depend on this to see the directory's state at each point.
    Store makeStore() {
        return Store(statePath, [] { return std::chrono::system_clock::time_point(kNow); });
    }
    // For example, a suppressed v1 record gives "v1/suppressed/0/template-missing" and a state
    // that was never written gives "/unseen/0/".
    std::string describe(const Result<OnboardingState>& r) {
        if (!r)
            return "error: " + r.error().Message();
        return r->version + "/" + r->status + "/" + std::to_string(r->lastStep) + "/" + r->suppressionReason;
    }
};

TEST_F(Onboarding, HistoricalUserDataIsDecidedAtConstruction) {
    EXPECT_FALSE(makeStore().HadHistoricalUserData());  // no configuration directory
    std::filesystem::create_directories(configDir);
    EXPECT_FALSE(makeStore().HadHistoricalUserData());  // an empty one
    WriteFile(configDir / "settings.ini", "");
    // Kept alive to show that its answer does not change when the directory later gains a state
    // file.
    auto earlierUser = makeStore();
    EXPECT_TRUE(earlierUser.HadHistoricalUserData());
    WriteFile(statePath, "{}");
    EXPECT_FALSE(makeStore().HadHistoricalUserData());  // the state file speaks for itself
    EXPECT_TRUE(earlierUser.HadHistoricalUserData());   // fixed once built
}

// A first start that ends before the tour is saved leaves only the program's own files behind: the
// next start must still offer the tour.
TEST_F(Onboarding, TheProgramsOwnFilesAreNoEarlierUse) {
    // These are files the program writes itself, including dot-prefixed temporaries of its own
    // JSON files that end in .tmp. None of them counts as earlier use.
    for (const char* own : {"workspace-state.json", "ai-settings.json", "webview/cache/index", "updates/state.json",
                            "instance.key", "window.json", ".workspace-state.json.k3J9xQ.tmp", ".app-state.json.0Zz1.tmp"})
        WriteFile(configDir / own, "{}");
    auto store = makeStore();
    EXPECT_FALSE(store.HadHistoricalUserData());
    // With no earlier use and a template present, the tour is offered: no version, unseen, step 0.
    EXPECT_EQ(describe(store.ResolveOnboarding("v1", true)), "/unseen/0/");

    // Anything else beside them, even under a similar name, is a sign of earlier use.
    for (const char* other : {"settings.ini", "webview2", "workspace-state.json.bak", ".updates", ".tmp",
                              ".ai-settings.json.tmp.bak"}) {
        // Each near-miss name is added alone and removed afterwards, so one file's result never
        // carries into the next case.
        WriteFile(configDir / other, "");
        EXPECT_TRUE(makeStore().HadHistoricalUserData()) << other;
        std::filesystem::remove(configDir / other);
    }
}

TEST_F(Onboarding, UncheckableConfigurationCountsAsEarlierUse) {
    // A regular file where the directory should be cannot be listed. The store then treats this as
    // earlier use, which later suppresses the tour.
    WriteFile(configDir, "not a directory");
    EXPECT_TRUE(makeStore().HadHistoricalUserData());
}

TEST_F(Onboarding, CleanMachineWithTemplateStaysUnseen) {
    auto store = makeStore();
    EXPECT_EQ(describe(store.ResolveOnboarding("v1", true)), "/unseen/0/");
    // Resolving to unseen writes nothing, so a first start that quits early leaves no state file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(statePath));
    EXPECT_EQ(describe(store.LoadOnboarding()), "/unseen/0/");
}

TEST_F(Onboarding, MissingTemplateSuppressesAndIsWrittenOwnerOnly) {
    auto store = makeStore();
    // The padded version is trimmed before it is stored. With no template the tour is suppressed
    // with reason template-missing, and that decision is written at once.
    auto resolved = store.ResolveOnboarding(" v1 ", false);
    EXPECT_EQ(describe(resolved), "v1/suppressed/0/template-missing");
    // kNow is 10:00 UTC, which the CST-8 zone renders as 18:00 with a +08:00 offset.
    EXPECT_EQ(resolved->updatedAt, "2026-12-16T18:00:00+08:00");
    EXPECT_EQ(ReadFile(statePath),
              "{\n"
              "  \"schemaVersion\": 2,\n"
              "  \"onboarding\": {\n"
              "    \"version\": \"v1\",\n"
              "    \"status\": \"suppressed\",\n"
              "    \"lastStep\": 0,\n"
              "    \"suppressionReason\": \"template-missing\",\n"
              "    \"updatedAt\": \"2026-12-16T18:00:00+08:00\"\n"
              "  }\n"
              "}\n");
    // The file must be owner read/write only. Masking with 0777 drops the file-type and special
    // bits before comparing.
    struct stat st {};
    ASSERT_EQ(::stat(statePath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Loading the file back gives the same record that resolution returned, so the written JSON
    // round-trips.
    EXPECT_EQ(store.LoadOnboarding().value(), *resolved);
}

TEST_F(Onboarding, EarlierUserIsSuppressedEvenWithTemplate) {
    WriteFile(configDir / "settings.ini", "");
    auto store = makeStore();
    EXPECT_EQ(describe(store.ResolveOnboarding("v1", true)), "v1/suppressed/0/existing-user");
}

TEST_F(Onboarding, SuppressionIsFinal) {
    auto store = makeStore();
    ASSERT_TRUE(store.ResolveOnboarding("v1", false));
    auto before = ReadFile(statePath);
    // Every save, of any version or status, answers the stored suppressed record instead of an
    // error, and the file stays byte-identical.
    for (auto [version, status] : {std::pair{"v1", "started"}, {"v2", "completed"}, {"v2", "unseen"}})
        EXPECT_EQ(describe(store.SaveOnboarding(version, status, 3)), "v1/suppressed/0/template-missing");
    // Not even a new version with the template present lifts the suppression.
    EXPECT_EQ(describe(store.ResolveOnboarding("v2", true)), "v1/suppressed/0/template-missing");
    EXPECT_EQ(ReadFile(statePath), before);
}

TEST_F(Onboarding, ResolutionLeavesAStartedTourAlone) {
    auto store = makeStore();
    ASSERT_TRUE(store.SaveOnboarding("v1", "started", 2));
    // Resolution decides only for a state that is still unseen. An existing started record comes
    // back unchanged, even without a template.
    EXPECT_EQ(describe(store.ResolveOnboarding("v1", false)), "v1/started/2/");
}

TEST_F(Onboarding, NoGoingBackWithinOneVersion) {
    struct Step { std::string_view version, status; std::int64_t step; std::string_view want; };
    auto store = makeStore();
    // Each row saves and then reloads, so the answer and the stored record must agree. A refused
    // move is not an error: the call answers the record already stored. Once dismissed, a tour
    // only advances to completed. Once completed, a lower step is ignored and a higher one is
    // kept. The last row shows a padded status being trimmed and a step of -5 being raised to 0.
    for (auto [version, status, step, want] : std::initializer_list<Step>{
             {"v1", "started", 0, "v1/started/0/"},
             {"v1", "started", 4, "v1/started/4/"},
             {"v1", "dismissed", 4, "v1/dismissed/4/"},
             {"v1", "started", 5, "v1/dismissed/4/"},     // a dismissed tour does not restart
             {"v1", "completed", 6, "v1/completed/6/"},   // but may still be completed
             {"v1", "started", 1, "v1/completed/6/"},
             {"v1", "dismissed", 1, "v1/completed/6/"},
             {"v1", "completed", 7, "v1/completed/7/"},
             {"v2", "started", 0, "v2/started/0/"},       // a new tour version starts afresh
             {"v2", " completed ", -5, "v2/completed/0/"},
         }) {
        EXPECT_EQ(describe(store.SaveOnboarding(version, status, step)), want) << version << " " << status;
        EXPECT_EQ(describe(store.LoadOnboarding()), want);
    }
}

TEST_F(Onboarding, InvalidRequestsAreRefusedAndChangeNothing) {
    auto store = makeStore();
    ASSERT_TRUE(store.SaveOnboarding("v1", "started", 1));
    auto before = ReadFile(statePath);
    struct Case { std::string version, status; std::int64_t step; std::string_view message; };
    // The cases show the limits. After trimming, which also removes the ideographic space U+3000,
    // the version must not be empty and must be at most 64 characters. The status must be one of
    // the lowercase words a caller may set, so "suppressed" is refused. The step may be at most
    // 10000.
    for (const auto& [version, status, step, message] : std::initializer_list<Case>{
             {"", "started", 0, "onboarding version is empty"},
             {" \u3000", "started", 0, "onboarding version is empty"},
             {std::string(65, 'v'), "started", 0, "onboarding version is too long"},
             {"v1", "finished", 0, "invalid onboarding status \"finished\""},
             {"v1", "suppressed", 0, "invalid onboarding status \"suppressed\""},
             {"v1", "Started", 0, "invalid onboarding status \"Started\""},
             {"v1", "started", 10001, "onboarding last step is too large"}}) {
        auto saved = store.SaveOnboarding(version, status, step);
        ASSERT_FALSE(saved) << version << " " << status;
        EXPECT_EQ(saved.error().Message(), message);
    }
    // No refused request changed the file.
    EXPECT_EQ(ReadFile(statePath), before);
    // The exact limits, 64 characters and step 10000, are still accepted.
    EXPECT_EQ(describe(store.SaveOnboarding(std::string(64, 'v'), "started", 10000)),
              std::string(64, 'v') + "/started/10000/");
    std::filesystem::remove(statePath);
    // Resolution checks the version too, and when that check fails it writes no state file.
    EXPECT_EQ(describe(makeStore().ResolveOnboarding("", false)), "error: onboarding version is empty");
    EXPECT_FALSE(std::filesystem::exists(statePath));
}

TEST_F(Onboarding, UnreadableStateFailsEveryCallAndIsKept) {
    struct Case { std::string_view content, message; };
    // Empty or truncated JSON fails while decoding. Wrong types are reported with their field
    // path. Schema versions 3 and 17 are refused even though the document parses.
    for (auto [content, message] : std::initializer_list<Case>{
             {"", "decode app state: "},
             {" \n ", "decode app state: "},
             {"{\"schemaVersion\": 2,", "decode app state: "},
             {"[]", "decode app state: app state is not an object"},
             {R"({"schemaVersion": "2"})", "decode app state: schemaVersion is not an integer"},
             {R"({"onboarding": {"lastStep": 1.5}})", "decode app state: onboarding.lastStep is not an integer"},
             {R"({"onboarding": {"status": 1}})", "decode app state: onboarding.status is not a string"},
             {R"({"schemaVersion": 3, "onboarding": {}})", "unsupported app state schema version 3"},
             {R"({"schemaVersion": 17})", "unsupported app state schema version 17"}}) {
        WriteFile(statePath, content);
        // Snapshots the whole tree, so any write, rename or temporary file left by the three calls
        // would show up as a difference.
        auto before = testing::TreeSnapshot(root.Path());
        auto store = makeStore();
        // All three calls fail with the same prefix, and a broken file is never overwritten.
        for (const auto& r : {store.LoadOnboarding(), store.ResolveOnboarding("v1", false),
                              store.SaveOnboarding("v1", "started", 1)}) {
            ASSERT_FALSE(r) << content;
            // The check uses a prefix because for syntax errors the parser's own detail follows
            // it.
            EXPECT_TRUE(r.error().Message().starts_with(message)) << r.error().Message();
        }
        EXPECT_EQ(testing::TreeSnapshot(root.Path()), before);
    }
}

TEST_F(Onboarding, StoredRecordsAreNormalised) {
    struct Case { std::string_view onboarding, want; };
    // Loading repairs a stored record instead of failing. Version and status are trimmed and a
    // negative step becomes 0. An unknown status becomes unseen but keeps its step. "suppressed"
    // survives only with a recognised reason, otherwise it becomes unseen with step 0. A reason on
    // any other status is dropped.
    for (auto [onboarding, want] : std::initializer_list<Case>{
             {R"({"version": " v1 ", "status": " started ", "lastStep": -3})", "v1/started/0/"},
             {R"({"version": "v1", "status": "paused", "lastStep": 2})", "v1/unseen/2/"},
             {R"({"version": "v1", "status": "suppressed"})", "v1/unseen/0/"},
             {R"({"version": "v1", "status": "suppressed", "suppressionReason": "bored"})", "v1/unseen/0/"},
             {R"({"version": "v1", "status": "suppressed", "suppressionReason": " existing-user "})",
              "v1/suppressed/0/existing-user"},
             {R"({"version": "v1", "status": "completed", "suppressionReason": "existing-user"})", "v1/completed/0/"},
             {R"({})", "/unseen/0/"}}) {
        // Schema version 0 decodes, so each record here reaches normalisation instead of being
        // refused.
        WriteFile(statePath, R"({"schemaVersion": 0, "onboarding": )" + std::string(onboarding) + "}");
        EXPECT_EQ(describe(makeStore().LoadOnboarding()), want) << onboarding;
    }
}

}  // namespace
}  // namespace glyphwick::appstate
