#include "store/picture_cache.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "support/temp_app_root.h"

namespace glyphwick::store {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

const auto kLongAgo = stdfs::file_time_type::clock::now() - 1h;

std::string pngUrl(std::string_view content) { return "data:image/png;base64," + base64::Encode(content); }

// A picture saved long ago, as the pictures of a scene normally are.
void writePicture(const stdfs::path& path, std::string_view content, stdfs::file_time_type when = kLongAgo) {
    testing::WriteFile(path, content);
    stdfs::last_write_time(path, when);
}

class PictureCacheTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    stdfs::path picture = dir / "001-a.png";
};

// Size and modification time (and the file itself) say whether a picture changed: new content with
// all of them unchanged is taken for the same picture, which shows that it was not read again.
TEST_F(PictureCacheTest, ReadsAgainOnlyWhenTheFileChanged) {
    const auto now = stdfs::file_time_type::clock::now();
    struct Case {
        const char* what;
        stdfs::file_time_type before, after;
        std::string content;
        bool renamed;
        bool readAgain;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"same size and time", kLongAgo, kLongAgo, "BBBB", false, false},
             {"a nanosecond later", kLongAgo, kLongAgo + 1ns, "BBBB", false, true},
             {"a byte longer", kLongAgo, kLongAgo, "BBBBB", false, true},
             {"another file in its place", kLongAgo, kLongAgo, "BBBB", true, true},
             // A file changed just now may change again within the same tick of the file clock.
             {"written just now", now, now, "BBBB", false, true},
         }) {
        SCOPED_TRACE(c.what);
        PictureCache cache;
        writePicture(picture, "AAAA", c.before);
        ASSERT_EQ(cache.DataUrl(picture).value(), pngUrl("AAAA"));
        const auto target = c.renamed ? dir / "other.png" : picture;
        writePicture(target, c.content, c.after);
        if (c.renamed)
            stdfs::rename(target, picture);
        EXPECT_EQ(cache.DataUrl(picture).value(), pngUrl(c.readAgain ? c.content : "AAAA"));
    }
}

// The least recently used pictures go first; a picture larger than the whole budget is not kept.
TEST_F(PictureCacheTest, StaysWithinItsBudget) {
    const std::string content(300, 'x');
    const std::size_t urlSize = pngUrl(content).size();
    PictureCache cache(3 * urlSize);
    std::vector<stdfs::path> pictures;
    for (char name : std::string("abcd")) {
        pictures.push_back(dir / (std::string(1, name) + ".png"));
        writePicture(pictures.back(), content);
    }
    for (int i : {0, 1, 2, 0, 3})  // b is now the least recently used
        ASSERT_TRUE(cache.DataUrl(pictures[i]));
    EXPECT_EQ(cache.HeldBytes(), 3 * urlSize);

    const std::string changed(300, 'y');
    for (const auto& p : pictures)
        writePicture(p, changed);
    for (int i : {0, 2, 3})
        EXPECT_EQ(cache.DataUrl(pictures[i]).value(), pngUrl(content)) << i;
    EXPECT_EQ(cache.DataUrl(pictures[1]).value(), pngUrl(changed));

    const std::string large(4 * 300, 'z');
    writePicture(picture, large);
    EXPECT_EQ(cache.DataUrl(picture).value(), pngUrl(large));
    EXPECT_EQ(cache.HeldBytes(), 3 * urlSize);
    EXPECT_EQ(cache.DataUrl(pictures[3]).value(), pngUrl(content));  // not pushed out by it
}

TEST_F(PictureCacheTest, MissingFileIsAnError) {
    PictureCache cache;
    auto url = cache.DataUrl(picture);
    ASSERT_FALSE(url);
    EXPECT_TRUE(url.error().IsNotExist());
    EXPECT_EQ(cache.HeldBytes(), 0u);
}

// Several snapshots at once, with a budget so small that entries keep being pushed out.
TEST_F(PictureCacheTest, ConcurrentReadersAgree) {
    std::vector<stdfs::path> pictures;
    std::vector<std::string> urls;
    for (int i = 0; i < 6; ++i) {
        pictures.push_back(dir / ("p" + std::to_string(i) + ".png"));
        std::string content(1000 + 100 * i, static_cast<char>('a' + i));
        writePicture(pictures.back(), content);
        urls.push_back(pngUrl(content));
    }
    PictureCache cache(3 * urls.back().size());
    std::vector<int> wrong(4, 0);
    {
        std::vector<std::jthread> readers;
        for (int t = 0; t < 4; ++t)
            readers.emplace_back([&, t] {
                for (int round = 0; round < 200; ++round) {
                    const std::size_t i = static_cast<std::size_t>(round * (t + 1)) % pictures.size();
                    auto url = cache.DataUrl(pictures[i]);
                    wrong[static_cast<std::size_t>(t)] += !url || *url != urls[i];
                }
            });
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    EXPECT_LE(cache.HeldBytes(), 3 * urls.back().size());
}

}  // namespace
}  // namespace glyphwick::store
