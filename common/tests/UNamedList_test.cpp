// Named text pairs and byte blocks.
#include "UNamedList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The fixture adds four items in this order: the text "host" at index 0, the block "key" at 1, the
// text "Host" at 2 and a block "empty" made from a null pointer with size 5 at 3. Every test
// relies on these indices. Here addString answers 0 and addBlob answers 1, even though the two
// text items go to different indices.
class NamedListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, m_list.addString("host", "gw.example"));
        ASSERT_EQ(1, m_list.addBlob("key", "\x01\x00\x02", 3));
        ASSERT_EQ(0, m_list.addString("Host", "other"));
        ASSERT_EQ(1, m_list.addBlob("empty", nullptr, 5));
    }

    UNamedList m_list;
};

TEST_F(NamedListTest, SearchesByExactNameOrContainedText)
{
    struct Case {
        const char* text;
        int inValue;
        int index;
    };
    // Name lookup is exact and case-sensitive. "Host" finds index 2 rather than 0, "HOST" finds
    // nothing, and a null name answers -1.
    const Case byName[] = {{"host", 0, 0}, {"Host", 0, 2}, {"HOST", 0, -1}, {"empty", 0, 3}, {nullptr, 0, -1}};
    for (const Case& c : byName)
        EXPECT_EQ(c.index, m_list.indexOf(c.text)) << (c.text ? c.text : "null");

    // An inValue of 0 searches names and 1 searches text values. A block has no text value, so
    // "key" with 1 gives -1. The empty text is contained in every text, so it finds the first
    // item, index 0.
    const Case containing[] = {
        {"os", 0, 0}, {"ey", 0, 1}, {"", 0, 0}, {"example", 0, -1},
        {"example", 1, 0}, {"oth", 1, 2}, {"key", 1, -1}, {"", 1, 0},
    };
    for (const Case& c : containing)
        EXPECT_EQ(c.index, m_list.indexOfContaining(c.text, c.inValue)) << c.text << " " << c.inValue;
}

TEST_F(NamedListTest, ItemTextAndData)
{
    EXPECT_STREQ("host", m_list.getItemText(0, 0));
    EXPECT_STREQ("gw.example", m_list.getItemText(0, 1));
    EXPECT_STREQ("key", m_list.getItemText(1, 0));
    EXPECT_EQ(nullptr, m_list.getItemText(1, 1));
    EXPECT_EQ(nullptr, m_list.getItemText(4, 0));
    EXPECT_EQ(nullptr, m_list.getItemText(-1, 0));

    int size = -1;
    const unsigned char* data = m_list.findData("key", &size);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(3, size);
    EXPECT_EQ(0, std::memcmp(data, "\x01\x00\x02", 3));
    EXPECT_EQ(nullptr, m_list.getItemData(3, &size)); // a block added from null holds nothing
    EXPECT_EQ(0, size);
    EXPECT_EQ(nullptr, m_list.getItemData(0, &size)); // a text item has no data
    EXPECT_EQ(nullptr, m_list.findData("missing", &size));

    CArray<unsigned char, unsigned char> bytes;
    bytes.SetAtGrow(0, 7);
    bytes.SetAtGrow(1, 8);
    // The CArray form of addBlob answers 1, like the pointer form.
    EXPECT_EQ(1, m_list.addBlob("array", &bytes));
    bytes.SetAtGrow(0, 9);
    data = m_list.findData("array", nullptr);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(7, data[0]); // the list keeps its own copy
}

TEST_F(NamedListTest, RemovingDeletesTheItem)
{
    // The out-of-range answers differ by call: remove(99) gives 1, deleteAt(-1) gives 0, and
    // removeByName gives 0 when the name is absent and 1 when it removed an item. After "host"
    // goes, "Host" moves from index 2 to 1. Then deleteAt(0) drops "key" and answers 2, the number
    // of items left.
    EXPECT_EQ(1, m_list.remove(99));
    EXPECT_EQ(0, m_list.deleteAt(-1));
    EXPECT_EQ(0, m_list.removeByName("missing"));
    EXPECT_EQ(1, m_list.removeByName("host"));
    EXPECT_EQ(1, m_list.indexOf("Host"));
    EXPECT_EQ(2, m_list.deleteAt(0));
    EXPECT_STREQ("Host", m_list.getItemText(0, 0));
    EXPECT_EQ(0, m_list.clear());
    EXPECT_EQ(0, m_list.getCount());
    EXPECT_EQ(-1, m_list.indexOf("Host"));
}

} // namespace
