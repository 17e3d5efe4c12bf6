/*
 * HideSecret matches the secret after trimming its surrounding whitespace, turns every occurrence
 * into eight asterisks whatever its length, and leaves the text alone for an empty or a
 * three-character secret.
 */
#include "core/redact.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace glyphwick::text {

TEST(Redact, HideSecret) {
    struct Case { std::string_view in, secret, want; };
    for (auto [in, secret, want] : std::initializer_list<Case>{
             {"invalid key sk-abc123 (sk-abc123)", "sk-abc123", "invalid key ******** (********)"},
             {"echo sk-abc123", " sk-abc123\n", "echo ********"},
             {"sk-abc123sk-abc123", "sk-abc123", "****************"},
             {"no key here", "sk-abc123", "no key here"},
             {"a short key abc", "abc", "a short key abc"},
             {"empty", "", "empty"},
             {"****", "****", "********"}}) {
        EXPECT_EQ(HideSecret(std::string(in), secret), want) << in;
    }
}

}  // namespace glyphwick::text
