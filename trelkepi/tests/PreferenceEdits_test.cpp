// The scheme removals on preference texts: exactly the scheme's entry goes, every other byte
// stays, and a text that is not well-formed is never changed.
#include "trelk/qt/PreferenceEdits.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using trelk::qt::isWellFormedJson;
using trelk::qt::isWellFormedXml;
using trelk::qt::removeJsonSchemeEntry;
using trelk::qt::removeRdfSchemeEntries;
using trelk::qt::removeXmlElement;

// The scheme name passed to every removal; each case text below spells it out literally, so a
// change here means changing them too.
const char kScheme[] = "trelk-epi";

// Each case's outcome picks its checks: Removed expects true, the exact output and a result that
// still parses, which catches a stray comma left by a first or last member; Unchanged expects
// false and the text as given; Refused expects std::runtime_error.
TEST(PreferenceEdits, JsonMemberIsRemovedByStructure)
{
    enum Outcome { Removed, Unchanged, Refused };
    struct Case {
        const char* name;
        const char* in;
        // Read only for Removed; the other outcomes pass null and compare against in.
        const char* out;  // for Removed
        Outcome outcome;
    } cases[] = {
        {"only member", R"({"k":{"trelk-epi":false}})", R"({"k":{}})", Removed},
        {"first member", R"({"k":{"trelk-epi":false,"b":true}})", R"({"k":{"b":true}})", Removed},
        {"last member", R"({"k":{"a":true,"trelk-epi":false}})", R"({"k":{"a":true}})", Removed},
        {"pretty middle member", "{\n  \"k\": {\n    \"a\": 1,\n    \"trelk-epi\": false,\n    \"b\": 2\n  }\n}",
         "{\n  \"k\": {\n    \"a\": 1,\n    \"b\": 2\n  }\n}", Removed},
        {"pretty last member", "{\n  \"k\": {\n    \"a\": 1,\n    \"trelk-epi\": false\n  }\n}",
         "{\n  \"k\": {\n    \"a\": 1\n  }\n}", Removed},
        {"value holding commas",
         R"({"k":{"a":{"x":1},"trelk-epi":{"action":2,"handlers":[{"n":"a,b"},null]},"z":[1,2]}})",
         R"({"k":{"a":{"x":1},"z":[1,2]}})", Removed},
        {"braces and quotes inside strings", R"({"k":{"a":"}{\"","trelk-epi":"{,}","b":"\\"},"z":1})",
         R"({"k":{"a":"}{\"","b":"\\"},"z":1})", Removed},
        {"key first seen in a string value", R"({"note":"k {\"trelk-epi\":1}","k":{"trelk-epi":1,"c":2}})",
         R"({"note":"k {\"trelk-epi\":1}","k":{"c":2}})", Removed},
        {"nested key, big numbers kept", R"({"n":13441570937735595123,"p":{"k":{"trelk-epi":1}},"m":1.50})",
         R"({"n":13441570937735595123,"p":{"k":{}},"m":1.50})", Removed},
        {"scheme only outside the object", R"({"k":{"a":true},"trelk-epi":false})", nullptr, Unchanged},
        {"another scheme with the same start", R"({"k":{"trelk-epi-beta":true}})", nullptr, Unchanged},
        {"no key", R"({"x":{"trelk-epi":true}})", nullptr, Unchanged},
        {"key with a non-object value", R"({"k":["trelk-epi"]})", nullptr, Unchanged},
        {"object never closed", R"({"k":{"trelk-epi":false)", nullptr, Refused},
        {"not JSON at all", "trelk-epi k", nullptr, Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the removal edits its argument in place.
        std::string text = c.in;
        switch (c.outcome) {
        case Removed:
            EXPECT_TRUE(removeJsonSchemeEntry(text, kScheme, "k"));
            EXPECT_EQ(text, c.out);
            EXPECT_TRUE(isWellFormedJson(text));
            break;
        case Unchanged:
            EXPECT_FALSE(removeJsonSchemeEntry(text, kScheme, "k"));
            EXPECT_EQ(text, c.in);
            break;
        case Refused:
            // A text that is not well-formed JSON makes the removal throw rather than return
            // false, and the next check requires that it threw before touching the text.
            EXPECT_THROW(removeJsonSchemeEntry(text, kScheme, "k"), std::runtime_error);
            EXPECT_EQ(text, c.in);
            break;
        }
    }
}

// Reads a test data file whole and in binary mode, so line endings compare byte for byte; a
// missing file gives an empty string rather than failing.
std::string Fixture(const std::string& name)
{
    // TRELK_TEST_DATA_DIR is joined to the literal by string-literal concatenation, so it must
    // expand to a string literal.
    std::ifstream in(std::string(TRELK_TEST_DATA_DIR "/browsers/") + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PreferenceEdits, RdfDescriptionsAndListEntryAreRemovedWithTheirLines)
{
    std::string text = Fixture("firefox/mimeTypes.rdf");
    // Stops here on a missing fixture, which would otherwise read as an empty text.
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(removeRdfSchemeEntries(text, kScheme));
    EXPECT_EQ(text, Fixture("firefox/mimeTypes.cleaned.rdf"));
    EXPECT_TRUE(isWellFormedXml(text));
    // A second pass over the cleaned text finds nothing, so the removal applied to its own output
    // leaves it as it is.
    EXPECT_FALSE(removeRdfSchemeEntries(text, kScheme)) << "nothing left to remove";
}

// Per the cases, start is the text that opens the element, end is its closing tag or empty, and
// blanks is the indentation that may go with it. The same-name case needs nesting counted so the
// inner closing tag does not end the element. The quoted attribute case needs a "&gt;" inside
// quotes skipped when finding the end of the start tag.
TEST(PreferenceEdits, XmlElementEndsWhereItsOwnClosingTagIs)
{
    struct Case {
        const char* name;
        const char* in;
        const char* start;
        const char* end;
        int blanks;
        const char* out;  // null: nothing removed
    } cases[] = {
        {"self-closing with line and indentation", "<r>\n    <a x=\"1\"/>\n  <b/>\n</r>", "<a x=", "", 4,
         "<r>\n  <b/>\n</r>"},
        {"closing tag", "<r>\n  <a x=\"1\">\n    <c/>\n  </a>\n</r>", "<a x=", "</a>", 2, "<r>\n</r>"},
        {"nested same name", "<r><a x=\"1\"><a>in</a><a/></a><z/></r>", "<a x=", "", 0, "<r><z/></r>"},
        {"\">\" inside an attribute", "<r><a x=\"1\" y=\"a>b\"/><z/></r>", "<a x=", "", 0, "<r><z/></r>"},
        {"element never closed", "<r><a x=\"1\"><b/></r>", "<a x=", "", 0, nullptr},
        {"start tag never ended", "<r><a x=\"1\"", "<a x=", "", 0, nullptr},
        {"first character stays", " <a/>", "<a/", "", 4, " "},
        {"absent", "<r/>", "<a x=", "", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.in;
        // True exactly when an output is expected; a null out means nothing may be removed.
        EXPECT_EQ(removeXmlElement(text, c.start, c.end, c.blanks), c.out != nullptr);
        // With no output expected, the text must still equal the input byte for byte.
        EXPECT_EQ(text, c.out ? c.out : c.in);
    }
}

// The search texts end with the quote after the scheme: a longer scheme that starts the same
// is another program's.
TEST(PreferenceEdits, RdfEntriesOfALongerSchemeStay)
{
    // Entries of "trelk-epi2", which begins with kScheme, so a match on the bare prefix would
    // wrongly take them.
    const std::string others = "<RDF:RDF xmlns:RDF=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                               "  <RDF:Description RDF:about=\"urn:scheme:trelk-epi2\"/>\n"
                               "  <RDF:Description RDF:about=\"urn:scheme:handler:trelk-epi2\"/>\n"
                               "  <RDF:Seq>\n"
                               "    <RDF:li RDF:resource=\"urn:scheme:trelk-epi2\"/>\n";
    // Only the longer scheme's entries are present, so nothing may change.
    std::string text = others + "  </RDF:Seq>\n</RDF:RDF>\n";
    const std::string before = text;
    EXPECT_FALSE(removeRdfSchemeEntries(text, kScheme));
    EXPECT_EQ(text, before);

    // Adds one list entry for the real scheme. Getting back exactly before shows that just that
    // line went, with its indentation and newline, and every "trelk-epi2" entry stayed.
    text = others + "    <RDF:li RDF:resource=\"urn:scheme:trelk-epi\"/>\n  </RDF:Seq>\n</RDF:RDF>\n";
    EXPECT_TRUE(removeRdfSchemeEntries(text, kScheme));
    EXPECT_EQ(text, before);
}

TEST(PreferenceEdits, JsonWellFormednessFollowsTheGrammar)
{
    // Exactly kJsonMaxDepth nested arrays are accepted, and one more level wrapped around them is
    // refused, so the limit is inclusive. With a limit of 3, "[[[]]]" passes and "[[[[]]]]" fails.
    const std::string deep = std::string(trelk::qt::kJsonMaxDepth, '[') + std::string(trelk::qt::kJsonMaxDepth, ']');
    struct Case {
        std::string text;
        bool wellFormed;
    } cases[] = {
        {R"({"a":[1],"a":2})", true},  // a repeated name, the first an array
        {R"({"a":{"b":[]},"a":{"b":[{}]}})", true},
        {" [true, false, null, \"\\u00e9\\n\", -0.5e+10, 0, 1E2]\r\n", true},
        {"{\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\":1}", true},
        {deep, true},
        {"[" + deep + "]", false},
        {"", false},
        {"1", false},  // a document is an object or an array
        {R"({"a":1,})", false},
        {R"({"a":1}x)", false},
        {R"({a:1})", false},
        {R"([01])", false},
        {R"([1.])", false},
        {R"([.5])", false},
        {R"([1e])", false},
        {R"([+1])", false},
        {R"([tru])", false},
        {R"(["\x"])", false},
        {R"(["\u12g4"])", false},
        {"[\"a\tb\"]", false},                 // a raw control character
        {std::string("[\"a\0\"]", 6), false},  // a raw NUL
        {"[\"\xc0\xaf\"]", false},             // an overlong form
        {"[\"\xed\xa0\x80\"]", false},         // a surrogate
        {"[\"\xf4\x90\x80\x80\"]", false},     // past U+10FFFF
        {"[\"\xe2\x82\"]", false},             // cut short
        {"[\"\xff\"]", false},
        {R"(["unclosed)", false},
    };
    // Only the first 40 characters go into a failure message, which keeps the deep cases short.
    for (const Case& c : cases)
        EXPECT_EQ(isWellFormedJson(c.text), c.wellFormed) << c.text.substr(0, 40);
}

TEST(PreferenceEdits, MalformedRdfIsLeftAlone)
{
    // The unclosed element makes the whole text not well-formed. The scheme's list entry must
    // therefore stay, and the call throws instead of removing it.
    std::string text = "<RDF:RDF>\n  <RDF:li RDF:resource=\"urn:scheme:trelk-epi\"/>\n  <unclosed>\n";
    const std::string before = text;
    EXPECT_THROW(removeRdfSchemeEntries(text, kScheme), std::runtime_error);
    EXPECT_EQ(text, before);
}

}  // namespace
