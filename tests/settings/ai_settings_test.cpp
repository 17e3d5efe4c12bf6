/*
 * Checks the store for AI provider settings: Save normalises a record, seals a non-empty key with
 * the vault whose key file sits apart from the settings, and writes JSON, and Load reads it back,
 * turning a key it cannot open into an empty key plus a notice. Load never writes; Save is refused
 * rather than writing a plain key when the key file cannot serve. The tests also cover bad JSON
 * and concurrent saves.
 */
#include "settings/ai_settings.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_mode.h"
#include "support/temp_app_root.h"
#include "support/tree_snapshot.h"

namespace glyphwick::settings {
namespace {

namespace stdfs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The settings file and the key file lie in separate subtrees of one temporary folder, so a
// TreeSnapshot of that folder sees both. Members start in declaration order, and store needs file
// and keyFile first.
class AIStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    stdfs::path file = dir / "root/config/ai-settings.json";
    stdfs::path keyFile = dir / "xdg/glyphwick/secret.key";
    AIStore store{file, keyFile};

    // EXPECT rather than ASSERT, so a failed load is recorded and the test carries on with default
    // settings.
    LoadedAISettings load() {
        auto loaded = store.Load();
        EXPECT_TRUE(loaded) << loaded.error().Message();
        return loaded.value_or(LoadedAISettings{});
    }
};

TEST(NormalizeAIProviderSettings, TrimsAndReducesTheMode) {
    struct Case {
        std::string_view mode, url, key, model;
        AIProviderSettings want;
    };
    // Every field is trimmed, ideographic spaces included; after trimming only the exact lowercase
    // "free" stays free, and any other mode, "Free" and the empty string among them, becomes
    // custom.
    for (const auto& c : std::initializer_list<Case>{
             {"free", "", "", "", {"free", "", "", ""}},
             {" free\t", "", "", "", {"free", "", "", ""}},
             {"\u3000free\u3000", "", "", "", {"free", "", "", ""}},
             {" Custom ", "", "", "", {"custom", "", "", ""}},
             {"Free", "", "", "", {"custom", "", "", ""}},
             {"", "", "", "", {"custom", "", "", ""}},
             {"openai", "", "", "", {"custom", "", "", ""}},
             {"custom", "  https://api.example.test/v1/ ", " sk-1 ", "\tgpt-x\n",
              {"custom", "https://api.example.test/v1/", "sk-1", "gpt-x"}},
         }) {
        EXPECT_EQ(normalizeAIProviderSettings(c.mode, c.url, c.key, c.model), c.want) << c.mode << "|" << c.url;
    }
}

TEST_F(AIStoreTest, NoFileLoadsTheFreeDefault) {
    auto loaded = load();
    EXPECT_EQ(loaded.settings, (AIProviderSettings{"free", "", "", ""}));
    EXPECT_EQ(loaded.notice, "");
    // The JSON field order is mode, url, key, model.
    EXPECT_EQ(ToJson(loaded.settings).dump(), R"({"mode":"free","url":"","key":"","model":""})");
    EXPECT_FALSE(stdfs::exists(file.parent_path())) << "a load creates nothing";
}

TEST_F(AIStoreTest, SaveWritesTheNormalisedRecordWithTheKeySealed) {
    auto saved = store.Save({" Custom ", " https://api.example.test/v1/ ", " sk-live-7f3a9c ", " gpt-x "});
    ASSERT_TRUE(saved) << saved.error().Message();
    const AIProviderSettings want{"custom", "https://api.example.test/v1/", "sk-live-7f3a9c", "gpt-x"};
    EXPECT_EQ(*saved, want);

    auto bytes = ReadFile(file);
    // Neither the whole key nor its tail appears in the file.
    EXPECT_EQ(bytes.find("sk-live-7f3a9c"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("7f3a9c"), std::string::npos) << bytes;
    // The file is indented by two spaces, and the key field holds the vault's sealed text with its
    // version tag; the file ends in exactly one newline. Both files get mode 0600.
    EXPECT_TRUE(bytes.starts_with("{\n  \"mode\": \"custom\",\n  \"url\": \"https://api.example.test/v1/\",\n"
                                  "  \"key\": \"glyphwick-sealed:v1:"))
        << bytes;
    EXPECT_TRUE(bytes.ends_with("\",\n  \"model\": \"gpt-x\"\n}\n")) << bytes;
    EXPECT_FALSE(bytes.ends_with("\n\n"));
    EXPECT_EQ(testing::FileMode(file), 0600u);
    EXPECT_EQ(testing::FileMode(keyFile), 0600u);

    auto loaded = load();
    EXPECT_EQ(loaded.settings, want);
    EXPECT_EQ(loaded.notice, "");
}

// A key that trims to nothing is stored as an empty string, and no key file is created for it.
TEST_F(AIStoreTest, AnEmptyKeyIsStoredEmptyWithoutMakingAKey) {
    ASSERT_TRUE(store.Save({"free", "", "  ", ""}));
    EXPECT_NE(ReadFile(file).find("\"key\": \"\""), std::string::npos);
    EXPECT_FALSE(stdfs::exists(keyFile));
    EXPECT_EQ(load().settings, (AIProviderSettings{"free", "", "", ""}));
}

// An unsealed key is accepted as it stands (trimmed), an unknown field is ignored, and the file is
// left as written until the next save seals the key.
TEST_F(AIStoreTest, APlainKeyIsReadAndSealedAtTheNextSave) {
    const std::string plain = R"({"mode":"custom","url":"http://127.0.0.1:8000/v1","key":" sk-plain-42 ","model":"m","extra":1})";
    WriteFile(file, plain);
    auto loaded = load();
    EXPECT_EQ(loaded.settings, (AIProviderSettings{"custom", "http://127.0.0.1:8000/v1", "sk-plain-42", "m"}));
    EXPECT_EQ(loaded.notice, "");
    EXPECT_EQ(ReadFile(file), plain) << "a load rewrites nothing";

    ASSERT_TRUE(store.Save(loaded.settings));
    EXPECT_EQ(ReadFile(file).find("sk-plain-42"), std::string::npos);
    EXPECT_EQ(load().settings.key, "sk-plain-42");
}

TEST_F(AIStoreTest, AKeyThatDoesNotOpenLoadsEmptyWithANoticeAndTouchesNothing) {
    // Sealed on another machine (another key), here before the key file was lost, or by a later build.
    auto foreign = secrets::Vault(dir / "elsewhere/secret.key").Seal("sk-from-elsewhere").value();
    // The same sealed body under an unknown version tag.
    auto later = "glyphwick-sealed:v9:" + foreign.substr(secrets::kSealedPrefix.size());
    for (const auto& sealed : {foreign, later}) {
        const std::string content = "{\n  \"mode\": \"custom\",\n  \"url\": \"https://api.example.test/v1\",\n  \"key\": \"" +
                                    sealed + "\",\n  \"model\": \"gpt-x\"\n}\n";
        // Each sealed value is read with no key file and then with a key file holding a different
        // key; the Seal call creates that file, and the next sealed value's first pass removes it
        // again.
        for (bool keyFileExists : {false, true}) {
            SCOPED_TRACE(sealed.substr(0, 20) + (keyFileExists ? " with another key" : " without a key file"));
            if (keyFileExists) {
                ASSERT_TRUE(secrets::Vault(keyFile).Seal("x"));
            } else {
                stdfs::remove(keyFile);
            }
            WriteFile(file, content);
            // The snapshot is taken after the key file is set up, so it checks that a failed open
            // creates, rewrites and removes nothing.
            auto before = testing::TreeSnapshot(dir.Path());
            auto loaded = load();
            EXPECT_EQ(loaded.settings, (AIProviderSettings{"custom", "https://api.example.test/v1", "", "gpt-x"}));
            EXPECT_TRUE(loaded.notice.starts_with(kKeyUnreadableNotice)) << loaded.notice;
            EXPECT_EQ(loaded.notice.find(sealed), std::string::npos);
            EXPECT_EQ(testing::TreeSnapshot(dir.Path()), before);
        }
    }
}

// A key file others may read is not used: the key loads empty with the notice, a save of a key is
// refused, and neither the key file nor the settings change. Put right by hand, it serves again.
TEST_F(AIStoreTest, AKeyFileOthersMayReadLoadsNoKeyAndSealsNone) {
    const AIProviderSettings stored{"custom", "https://api.example.test/v1", "sk-live-7f3a9c", "gpt-x"};
    ASSERT_TRUE(store.Save(stored));
    ASSERT_EQ(::chmod(keyFile.c_str(), 0644), 0);
    // The snapshot is taken after the chmod, so the load and the refused save below must leave
    // both files and their modes unchanged.
    const auto before = testing::TreeSnapshot(dir.Path());

    auto loaded = load();
    EXPECT_EQ(loaded.settings, (AIProviderSettings{"custom", "https://api.example.test/v1", "", "gpt-x"}));
    EXPECT_TRUE(loaded.notice.starts_with(kKeyUnreadableNotice)) << loaded.notice;
    EXPECT_NE(loaded.notice.find("不属于当前用户或可被其他用户读写"), std::string::npos) << loaded.notice;
    auto saved = store.Save({"custom", "https://api.example.test/v1", "sk-new", "gpt-x"});
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().Message().find("不属于当前用户或可被其他用户读写"), std::string::npos)
        << saved.error().Message();
    EXPECT_EQ(testing::TreeSnapshot(dir.Path()), before);
    EXPECT_EQ(testing::FileMode(keyFile), 0644u);

    ASSERT_EQ(::chmod(keyFile.c_str(), 0600), 0);
    EXPECT_EQ(load().settings, stored);
    // Settings that name a plain-http server elsewhere are saved like any others: the page saves on every
    // keystroke, and it is the request, not the record, that keeps the key off such a line.
    const AIProviderSettings lan{"custom", "http://192.168.1.20:8080/v1", "sk-live-7f3a9c", "m"};
    // Saved even though the url is plain http on another host.
    ASSERT_TRUE(store.Save(lan));
    EXPECT_EQ(load().settings, lan);
}

TEST_F(AIStoreTest, AnUnreadableFileIsAnErrorAndStaysAsItIs) {
    // Broken JSON, a non-object, and fields of the wrong type each fail with the decode prefix,
    // and the file stays untouched.
    for (std::string content : {"{", "[]", "null", R"({"mode":"custom","key":42})", R"({"url":["x"]})"}) {
        WriteFile(file, content);
        auto loaded = store.Load();
        ASSERT_FALSE(loaded) << content;
        EXPECT_TRUE(loaded.error().Message().starts_with("decode AI settings")) << loaded.error().Message();
        EXPECT_EQ(ReadFile(file), content);
    }
    // null fields read as empty; the mode is then reduced like any other.
    WriteFile(file, R"({"mode":null,"url":null,"key":null,"model":null})");
    EXPECT_EQ(load().settings, (AIProviderSettings{"custom", "", "", ""}));
}

TEST_F(AIStoreTest, NoKeyFolderMeansNoSaveRatherThanAPlainKey) {
    // The key-file location is an error here; a save with a key returns that very error and writes
    // no settings file.
    AIStore homeless(file, std::unexpected(Error("no folder for the secret key")));
    auto saved = homeless.Save({"custom", "u", "sk-secret", "m"});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Message(), "no folder for the secret key");
    EXPECT_FALSE(stdfs::exists(file));
    // Without a key to seal there is nothing to protect, and the save goes through.
    EXPECT_TRUE(homeless.Save({"free", "", "", ""}));
}

TEST_F(AIStoreTest, RacingSavesLeaveOneWholeRecord) {
    // Six threads each save five distinct records, thirty in all.
    constexpr int kThreads = 6, kSaves = 5;
    auto record = [](int t, int i) {
        auto tag = std::to_string(t) + "-" + std::to_string(i);
        return AIProviderSettings{"custom", "https://h" + tag + ".test/v1", "sk-" + tag, "model-" + tag};
    };
    {
        // The jthreads join when this block ends, so the load below runs only after every save has
        // returned.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kSaves; ++i)
                    EXPECT_TRUE(store.Save(record(t, i)));
            });
    }
    auto loaded = load();
    EXPECT_EQ(loaded.notice, "");
    bool found = false;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kSaves; ++i)
            found = found || loaded.settings == record(t, i);
    EXPECT_TRUE(found) << loaded.settings.url << " " << loaded.settings.key << " " << loaded.settings.model;
    std::set<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(file.parent_path()))
        names.insert(entry.path().filename().string());
    // Only the settings file remains in its folder, so no temporary file from any save is left
    // behind.
    EXPECT_EQ(names, std::set<std::string>{"ai-settings.json"});
}

}  // namespace
}  // namespace glyphwick::settings
