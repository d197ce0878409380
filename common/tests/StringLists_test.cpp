// String lists, name/value tables and property lists.
#include "UHashTable.h"
#include "UStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies the items by index so a whole list can be compared with one EXPECT_EQ.
std::vector<std::string> itemsOf(const UStrings& a_list)
{
    std::vector<std::string> items;
    for (int i = 0; i < a_list.getCount(); ++i)
        items.emplace_back(a_list.getAt(i));
    return items;
}

using Items = std::vector<std::string>;

TEST(UStringsSplit, Table)
{
    struct Case {
        const char* text;
        char separator;
        int flags;
        Items items;
    };
    // Without KEEP_SEPARATORS, empty pieces are dropped; with it, each separator becomes its own
    // item. TRIM_ITEMS keeps pieces that trim to nothing, and a '\0' separator leaves the text
    // whole.
    const Case cases[] = {
        {"a;;b;", ';', 0, {"a", "b"}},
        {"a;;b;", ';', UStrings::KEEP_SEPARATORS, {"a", ";", ";", "b", ";"}},
        {" a ; b ", ';', UStrings::TRIM_ITEMS, {"a", "b"}},
        {" a ; b ", ';', 0, {" a ", " b "}},
        {"*abc*d", '*', UStrings::KEEP_SEPARATORS, {"*", "abc", "*", "d"}},
        {" ; ", ';', UStrings::TRIM_ITEMS, {"", ""}}, // blanks are pieces; trimming leaves them empty
        {"", ';', 0, {}},
        {";;;", ';', 0, {}},
        {"abc", ';', 0, {"abc"}},
        {"a b", '\0', 0, {"a b"}},
    };
    for (const Case& c : cases) {
        UStrings list;
        list.split(c.text, c.separator, c.flags);
        EXPECT_EQ(c.items, itemsOf(list)) << "'" << c.text << "' flags " << c.flags;
        // The constructor with text splits the same way and also stores the separator.
        UStrings built(c.text, c.separator, c.flags);
        EXPECT_EQ(c.items, itemsOf(built)) << c.text;
        EXPECT_EQ(c.separator, built.m_cSeparator);
    }
}

TEST(UStringsSplit, AnswersTheTextAfterTheLastSeparatorAndReplacesItems)
{
    UStrings list;
    const char text[] = "a;b;tail";
    // The return points just past the last separator: in "a;b;tail" that is index 4, the start of
    // tail. With no separator it is the start of the text.
    EXPECT_EQ(text + 4, list.split(text, ';', 0));
    EXPECT_EQ(text, list.split(text, ',', 0));
    // The second split replaced the three items rather than adding to them.
    EXPECT_EQ(Items({"a;b;tail"}), itemsOf(list));
    // Null text gives null and leaves the list empty.
    EXPECT_EQ(nullptr, list.split(nullptr, ';', 0));
    EXPECT_EQ(0, list.getCount());
}

TEST(UStringsJoin, RoundTripsAndSeparators)
{
    // Texts without empty pieces survive split and join unchanged.
    const char* texts[] = {"a,b", "x", "one,two,three", " a , b "};
    for (const char* text : texts) {
        UStrings list(text, ',', 0);
        EXPECT_STREQ(text, list.join()) << text;
    }
    // Empty pieces vanish: join puts exactly one separator between the pieces.
    UStrings list("a,,b,", ',', 0);
    EXPECT_STREQ("a,b", list.join());
    // With a '\0' separator, join puts nothing between the pieces.
    list.m_cSeparator = '\0';
    EXPECT_STREQ("ab", list.join());
    EXPECT_STREQ("", UStrings().join());
}

TEST(UStrings, AddGetAtAndCopy)
{
    UStrings list;
    EXPECT_EQ(';', list.m_cSeparator);
    // add answers 0 in every case shown; null adds an empty item, length 3 keeps the prefix "two",
    // and length 0 also adds an empty item.
    EXPECT_EQ(0, list.add("one"));
    EXPECT_EQ(0, list.add(nullptr));
    EXPECT_EQ(0, list.add("two-three", 3));
    EXPECT_EQ(0, list.add("ignored", 0));
    EXPECT_EQ(Items({"one", "", "two", ""}), itemsOf(list));
    // Indexes outside the list give an empty string, not null.
    EXPECT_STREQ("", list.getAt(-1));
    EXPECT_STREQ("", list.getAt(list.getCount()));
    EXPECT_STREQ("one;;two;", list.join());

    list.m_cSeparator = '|';
    UStrings copy(list);
    EXPECT_EQ('|', copy.m_cSeparator);
    EXPECT_EQ(itemsOf(list), itemsOf(copy));
    // Splitting the original afterwards leaves the copy's items unchanged, so the copy owns its
    // own items.
    list.split("x", '|', 0);
    EXPECT_EQ(Items({"one", "", "two", ""}), itemsOf(copy));
}

TEST(UStrings, FindPrefix)
{
    struct Case {
        Items items;
        const char* text;
        int index;
    };
    // Answers the first item that is a prefix of the text: "ab" for "abc" gives 1, and an empty
    // item matches any text. An item longer than the text, an empty list, or null text gives -1.
    const Case cases[] = {
        {{"x", "ab"}, "abc", 1},
        {{"", "x"}, "abc", 0},
        {{"abcd"}, "abc", -1},
        {{"abc"}, "abc", 0},
        {{}, "abc", -1},
        {{"x"}, nullptr, -1},
    };
    for (const Case& c : cases) {
        UStrings list;
        for (const std::string& item : c.items)
            list.add(item.c_str());
        EXPECT_EQ(c.index, list.findPrefix(c.text)) << (c.text ? c.text : "null");
    }
    UStrings withMissing;
    withMissing.add("zz");
    withMissing.add(nullptr);
    // An item added from null acts as empty and so matches at index 1.
    EXPECT_EQ(1, withMissing.findPrefix("abc"));
}

TEST(UStringsItem, TrimsOnlyBlanks)
{
    struct Case {
        const char* text;
        const char* trimmed;
    };
    // Only spaces are trimmed; tabs stay.
    const Case cases[] = {{"  a b  ", "a b"}, {"\ta\t", "\ta\t"}, {"   ", ""}, {"", ""}, {"x", "x"}};
    for (const Case& c : cases) {
        UStringsItem item(c.text);
        item.trim();
        EXPECT_STREQ(c.trimmed, item.m_pszText) << "'" << c.text << "'";
    }
    UStringsItem none(nullptr);
    none.trim();
    EXPECT_EQ(nullptr, none.m_pszText);
}

TEST(UHashTable, ParseList)
{
    struct Case {
        const char* text;
        char separator;
        const char* prefix;
        std::vector<std::pair<std::string, std::string>> items;
    };
    // Blanks are trimmed from pieces, empty pieces are skipped, and names count from 0 after the
    // prefix; a null prefix acts like "".
    const Case cases[] = {
        {"  1.2..3  ", '.', "", {{"0", "1"}, {"1", "2"}, {"2", "3"}}},
        {"   ", '.', "", {}},
        {"", '.', "", {}},
        {"a , b ,, c", ',', "item", {{"item0", "a"}, {"item1", "b"}, {"item2", "c"}}},
        {"7,2,0,1", ',', nullptr, {{"0", "7"}, {"1", "2"}, {"2", "0"}, {"3", "1"}}},
        {".x.", '.', "", {{"0", "x"}}},
    };
    for (const Case& c : cases) {
        UHashTable table;
        // The stale entry is named old0, and the check below shows each parse replaces the table
        // instead of appending to it.
        table.parseList("stale", ';', "old");
        EXPECT_EQ(static_cast<int>(c.items.size()), table.parseList(c.text, c.separator, c.prefix)) << c.text;
        ASSERT_EQ(static_cast<int>(c.items.size()), table.getCount()) << c.text;
        for (size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_STREQ(c.items[i].first.c_str(), table.getAt(static_cast<int>(i))->m_strName) << c.text;
            EXPECT_STREQ(c.items[i].second.c_str(), table.getAt(static_cast<int>(i))->m_strValue) << c.text;
        }
        EXPECT_STREQ("none", table.getValue("old0", "none"));
    }
}

TEST(UPropertyList, CaseInsensitiveLookupAndUpdate)
{
    UPropertyList list;
    list.setProperty("TunnelHost", "gw.example");
    list.setProperty("Port", "1");
    list.setProperty("PORT", "2");
    list.setProperty("Empty", nullptr);

    // Names compare without regard to case, so PORT updates the Port entry: it keeps its spelling
    // and position and takes the new value. A null value is stored as "".
    ASSERT_EQ(3, list.getCount());
    EXPECT_STREQ("Port", list.getAt(1)->m_strName);
    EXPECT_STREQ("2", list.getAt(1)->m_strValue);

    struct Case {
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {"TUNNELHOST", "gw.example"}, {"tunnelhost", "gw.example"}, {"port", "2"}, {"Empty", ""},
        {"TunnelHos", "dflt"},        {"TunnelHostX", "dflt"},      {nullptr, "dflt"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.value, list.getValue(c.name, "dflt")) << (c.name ? c.name : "null");

    // Only ASCII letters fold: "\xc9" and "\xe9" stay different names.
    list.setProperty("caf\xc9", "upper");
    list.setProperty("caf\xe9", "lower");
    EXPECT_STREQ("upper", list.getValue("CAF\xc9", "dflt"));
    EXPECT_STREQ("lower", list.getValue("CAF\xe9", "dflt"));
}

TEST(UPropertyList, Join)
{
    UPropertyList list;
    EXPECT_STREQ("", list.join('&', '='));
    list.setProperty("a", "1");
    EXPECT_STREQ("a=1", list.join('&', '='));
    list.setProperty("b", "2");
    list.setProperty("c", "");
    EXPECT_STREQ("a=1&b=2&c=", list.join('&', '='));
    list.setProperty(nullptr, "v");
    // An empty value still gets its '=' separator, and a null name joins as an empty name, giving
    // ":v".
    EXPECT_STREQ("a:1;b:2;c:;:v", list.join(';', ':'));
}

} // namespace
