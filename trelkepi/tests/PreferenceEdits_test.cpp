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

const char kScheme[] = "trelk-epi";

TEST(PreferenceEdits, JsonMemberIsRemovedByStructure)
{
    enum Outcome { Removed, Unchanged, Refused };
    struct Case {
        const char* name;
        const char* in;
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
            EXPECT_THROW(removeJsonSchemeEntry(text, kScheme, "k"), std::runtime_error);
            EXPECT_EQ(text, c.in);
            break;
        }
    }
}

std::string Fixture(const std::string& name)
{
    std::ifstream in(std::string(TRELK_TEST_DATA_DIR "/browsers/") + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PreferenceEdits, RdfDescriptionsAndListEntryAreRemovedWithTheirLines)
{
    std::string text = Fixture("firefox/mimeTypes.rdf");
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(removeRdfSchemeEntries(text, kScheme));
    EXPECT_EQ(text, Fixture("firefox/mimeTypes.cleaned.rdf"));
    EXPECT_TRUE(isWellFormedXml(text));
    EXPECT_FALSE(removeRdfSchemeEntries(text, kScheme)) << "nothing left to remove";
}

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
        EXPECT_EQ(removeXmlElement(text, c.start, c.end, c.blanks), c.out != nullptr);
        EXPECT_EQ(text, c.out ? c.out : c.in);
    }
}

TEST(PreferenceEdits, MalformedRdfIsLeftAlone)
{
    std::string text = "<RDF:RDF>\n  <RDF:li RDF:resource=\"urn:scheme:trelk-epi\"/>\n  <unclosed>\n";
    const std::string before = text;
    EXPECT_THROW(removeRdfSchemeEntries(text, kScheme), std::runtime_error);
    EXPECT_EQ(text, before);
}

}  // namespace
