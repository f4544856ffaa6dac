/*
 * Checks that a value is masked only when it equals the secret exactly, case included.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/secret_display.h"

using namespace vesk;

TEST(ShownUnlessSecret, OnlyTheWholeValue) {
    struct Row {
        const char* name;
        std::string_view value;
        std::string_view secret;
        std::string_view want;
    };
    // Masking by substring would spoil unrelated text: with the secret "k", the path holding
    // "k-root" must come back whole.
    const Row rows[] = {
        {"the secret itself", "K3y", "K3y", "***"},
        {"holds the secret", "xK3y", "K3y", "xK3y"},
        {"short secret inside a path", "/tmp/k-root/proc/1/mounts", "k", "/tmp/k-root/proc/1/mounts"},
        {"short secret is the value", ":", ":", "***"},
        {"no secret", "", "", ""},
        {"empty value, secret set", "", "k", ""},
        {"other case", "k3y", "K3y", "k3y"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(shownUnlessSecret(r.value, r.secret), r.want);
    }
}
