// The wiping text that carries the session identifier.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "USecretString.h"

namespace {

// Copies by size rather than up to a NUL, so embedded zero bytes survive.
std::string text(const USecretString& secret)
{
    return std::string(secret.data(), secret.size());
}

TEST(SecretString, KeepsItsBytesAsAValue)
{
    USecretString empty(nullptr);
    EXPECT_TRUE(empty.empty());
    EXPECT_STREQ("", empty.c_str());

    // The temporary string dies at the end of this line, so the later checks pass only if the
    // constructor keeps its own copy of the bytes.
    USecretString secret(std::string("s\0id", 4).data(), 4);
    EXPECT_EQ(std::string("s\0id", 4), text(secret));
    USecretString copy(secret);
    // The source lies inside copy's own buffer; secret still being 4 bytes long shows that the
    // copy does not share storage with it.
    copy.assign(copy.data() + 2, 2);  // from its own bytes
    EXPECT_EQ("id", text(copy));
    EXPECT_EQ(4u, secret.size());

    // Assigning the object to itself through a reference must leave its text intact.
    const USecretString& same = copy;
    copy = same;
    EXPECT_EQ("id", text(copy));
    USecretString moved(std::move(copy));
    EXPECT_EQ("id", text(moved));
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from secret holds nothing
    moved = USecretString("other");
    EXPECT_STREQ("other", moved.c_str());
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_STREQ("", moved.c_str());
}

}  // namespace
