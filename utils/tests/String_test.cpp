// CString: sharing, copy before write, locking, exact block sizes and the printf estimate.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AssertRecorder.h"
#include "String.h"

namespace {

// Copies GetLength() bytes instead of stopping at the first NUL, so inner NULs take part in
// comparisons.
std::string Text(const CString& s)
{
    return std::string(static_cast<const char*>(s), static_cast<size_t>(s.GetLength()));
}

// afxDataNil is the one block that empty strings point to; a string that refers to it owns no
// block of its own.
bool RefersToNil(const CString& s)
{
    return s.GetData() == afxDataNil;
}

// The shared empty block must keep its values whatever happened to empty strings.
void ExpectNilIntact()
{
    // A count of -1, the value a locked buffer also shows, plus a length and room of 0 and a NUL
    // terminator; any other value means some operation wrote into the shared block.
    EXPECT_EQ(afxDataNil->nRefs, -1);
    EXPECT_EQ(afxDataNil->nDataLength, 0);
    EXPECT_EQ(afxDataNil->nAllocLength, 0);
    EXPECT_EQ(afxDataNil->data()[0], '\0');
}

// The attribute lets GCC and Clang check the arguments against the format, as they do for printf.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list measure;
    // vsnprintf uses up the va_list it is given, so the measuring pass gets a copy and the
    // original is kept for the writing pass.
    va_copy(measure, args);
    const int n = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A negative result signals an encoding error; the string is then left empty instead of being
    // sized from that result.
    std::string out(n > 0 ? n : 0, '\0');
    // Passing size() + 1 lets vsnprintf put its NUL on the string's own terminator, so all n
    // characters are written; for example, "%d" with 42 measures 2 and writes "42".
    vsnprintf(&out[0], out.size() + 1, format, args);
    va_end(args);
    return out;
}

TEST(CString, EmptyFormsOwnNothing)
{
    const char* nullText = nullptr;
    // Every way of making an empty string must end on afxDataNil rather than in a block of its
    // own, and that includes a negative repeat count.
    const std::vector<std::pair<const char*, std::function<CString()>>> cases = {
        {"default", [] { return CString(); }},
        {"null text", [nullText] { return CString(nullText); }},
        {"empty text", [] { return CString(""); }},
        {"buffer of 0", [] { return CString("abc", 0); }},
        {"character 0 times", [] { return CString('x', 0); }},
        {"character -2 times", [] { return CString('x', -2); }},
        {"copy of empty", [] { CString e; return CString(e); }},
        {"static empty", [] { return CString::EmptyString(); }},
    };
    for (const auto& c : cases) {
        const CString s = c.second();
        EXPECT_TRUE(RefersToNil(s)) << c.first;
        EXPECT_EQ(s.GetLength(), 0) << c.first;
        EXPECT_STREQ(s, "") << c.first;
    }
    ExpectNilIntact();
}

TEST(CString, ConstructionKeepsBytes)
{
    // The length argument wins over the inner NUL, so all 3 bytes are kept.
    const CString buffer("a\0b", 3);
    EXPECT_EQ(Text(buffer), std::string("a\0b", 3));
    EXPECT_EQ(Text(CString('z', 3)), "zzz");
    CString ch;
    // Assigning '\0' gives length 1, whereas appending it with += is ignored, as NulCharacterRules
    // shows.
    ch = '\0';
    EXPECT_EQ(ch.GetLength(), 1);
    EXPECT_EQ(Text(ch), std::string(1, '\0'));
}

TEST(CString, CopiesShareUntilOneWrites)
{
    CString a("hello");
    CString b(a);
    // Equal pointers show that the copy shares the block, and the count of 2 covers a and b.
    EXPECT_EQ(static_cast<const char*>(a), static_cast<const char*>(b));
    EXPECT_EQ(a.GetData()->nRefs, 2);

    // The first write to b detaches it: b gets a private copy, and a's block drops back to a count
    // of 1.
    b.SetAt(0, 'J');
    EXPECT_STREQ(a, "hello");
    EXPECT_STREQ(b, "Jello");
    EXPECT_EQ(a.GetData()->nRefs, 1);
    EXPECT_EQ(b.GetData()->nRefs, 1);

    CString c;
    c = a;
    EXPECT_EQ(static_cast<const char*>(c), static_cast<const char*>(a));
    const CString& same = c;
    c = same;  // self-assignment changes nothing
    // The count of 2 covers a and c, so the self-assignment neither added a reference nor released
    // the block.
    EXPECT_EQ(a.GetData()->nRefs, 2);
    c += "!";
    EXPECT_STREQ(a, "hello");
    EXPECT_STREQ(c, "hello!");
}

TEST(CString, EveryWriterCopiesASharedBlock)
{
    // Each entry writes to a string whose block is shared, including Empty and ReleaseBuffer,
    // which only shorten it.
    const std::vector<std::pair<const char*, std::function<void(CString&)>>> writers = {
        {"SetAt", [](CString& s) { s.SetAt(1, 'X'); }},
        {"append", [](CString& s) { s += "tail"; }},
        {"append char", [](CString& s) { s += 'c'; }},
        {"MakeUpper", [](CString& s) { s.MakeUpper(); }},
        {"MakeLower", [](CString& s) { s.MakeLower(); }},
        {"TrimLeft", [](CString& s) { s.TrimLeft(); }},
        {"TrimRight", [](CString& s) { s.TrimRight(); }},
        {"Replace char", [](CString& s) { s.Replace('B', 'q'); }},
        {"Replace text", [](CString& s) { s.Replace("B", "QQQ"); }},
        {"GetBuffer", [](CString& s) { s.GetBuffer(2)[0] = '#'; s.ReleaseBuffer(); }},
        {"GetBufferSetLength", [](CString& s) { s.GetBufferSetLength(2); }},
        {"LockBuffer", [](CString& s) { s.LockBuffer()[0] = '#'; s.UnlockBuffer(); }},
        {"Format", [](CString& s) { s.Format("%d", 42); }},
        {"assign text", [](CString& s) { s = "other"; }},
        {"Empty", [](CString& s) { s.Empty(); }},
        {"ReleaseBuffer", [](CString& s) { s.ReleaseBuffer(1); }},
    };
    for (const auto& w : writers) {
        const CString original(" aBc ");
        CString copy(original);
        w.second(copy);
        EXPECT_STREQ(original, " aBc ") << w.first;
        // A count of 1 while copy is still in scope shows that copy no longer refers to the
        // original's block.
        EXPECT_EQ(original.GetData()->nRefs, 1) << w.first;
    }
}

TEST(CString, BlocksAreSizedExactly)
{
    CString s("abcde");
    EXPECT_EQ(s.GetData()->nAllocLength, 5);
    const char* before = s;
    // A block's room equals the length: 5 characters give room 5, so appending 'f' makes a new
    // block of exactly 6 and the pointer changes; 'g' repeats this with 7.
    s += 'f';
    EXPECT_EQ(s.GetData()->nAllocLength, 6);
    EXPECT_NE(static_cast<const char*>(s), before);
    s += 'g';
    EXPECT_EQ(s.GetData()->nAllocLength, 7);
    EXPECT_STREQ(s, "abcdefg");

    // Room made with GetBuffer is used by later appends.
    s.GetBuffer(20);
    s.ReleaseBuffer();
    before = s;
    // The 7 characters plus 3 more fit in the room of 20 left by GetBuffer, so the pointer stays
    // the same.
    s += "hij";
    EXPECT_EQ(static_cast<const char*>(s), before);
    EXPECT_STREQ(s, "abcdefghij");

    const CString sum = CString("ab") + "cde";
    // Concatenation also sizes its result exactly: 2 + 3 gives room 5.
    EXPECT_EQ(sum.GetData()->nAllocLength, 5);
}

TEST(CString, NulCharacterRules)
{
    CString s("ab");
    // Appending the character '\0' is ignored and the length stays 2, while the + operators keep
    // it and give length 3.
    s += '\0';
    EXPECT_EQ(s.GetLength(), 2);
    EXPECT_EQ((s + '\0').GetLength(), 3);
    EXPECT_EQ(('\0' + s).GetLength(), 3);
    // A search for '\0' finds the terminator at the length, 2.
    EXPECT_EQ(s.Find('\0'), 2);
    EXPECT_EQ(s.ReverseFind('\0'), 2);
}

TEST(CString, ConcatenationForms)
{
    const CString a("ab");
    const char* nullText = nullptr;
    EXPECT_STREQ(a + CString("cd"), "abcd");
    EXPECT_STREQ(a + "cd", "abcd");
    EXPECT_STREQ("cd" + a, "cdab");
    // A null text on either side of + counts as empty.
    EXPECT_STREQ(a + nullText, "ab");
    EXPECT_STREQ(nullText + a, "ab");
    EXPECT_STREQ(a + 'c', "abc");
    EXPECT_STREQ('c' + a, "cab");
    EXPECT_TRUE(RefersToNil(CString() + ""));

    CString self("xy");
    // A room of 2 cannot hold 4 characters, so a new block is made while the old characters still
    // have to be readable for the copy: "xy" becomes "xyxy".
    self += self;
    EXPECT_STREQ(self, "xyxy");
    self.GetBuffer(64);
    self.ReleaseBuffer();
    self += self;  // in place, from its own characters
    EXPECT_STREQ(self, "xyxyxyxy");
    self += nullText;
    EXPECT_STREQ(self, "xyxyxyxy");
}

TEST(CString, AssigningOwnCharacters)
{
    CString s("abcdef");
    // The source text lies inside the very block that is being written.
    s = static_cast<const char*>(s);
    EXPECT_STREQ(s, "abcdef");
    s = static_cast<const char*>(s) + 2;  // a text inside the own block
    EXPECT_STREQ(s, "cdef");
    CString big("0123456789");
    big.GetBuffer(4);  // private, room 10
    // "789" starts 7 bytes into the block it is copied into, so the source and the destination
    // overlap.
    big = static_cast<const char*>(big) + 7;
    EXPECT_STREQ(big, "789");
}

TEST(CString, Search)
{
    const CString s("abcabc");
    struct Case {
        int got;
        int expected;
        const char* what;
    };
    // Positions count from 0; a start equal to the length 6 still finds the empty text there, and
    // one past it finds nothing. '\0' is found at 6, where the terminator sits.
    const Case cases[] = {
        {s.Find("bc"), 1, "Find text"},
        {s.Find("bc", 2), 4, "Find text from 2"},
        {s.Find("zz"), -1, "Find missing text"},
        {s.Find("", 6), 6, "Find empty text at the end"},
        {s.Find("a", 7), -1, "Find beyond the end"},
        {s.Find('c'), 2, "Find char"},
        {s.Find('c', 3), 5, "Find char from 3"},
        {s.Find('z'), -1, "Find missing char"},
        {s.Find('\0'), 6, "Find NUL"},
        {s.ReverseFind('a'), 3, "ReverseFind"},
        {s.ReverseFind('\0'), 6, "ReverseFind NUL"},
        {s.ReverseFind('z'), -1, "ReverseFind missing"},
        {s.FindOneOf("xc"), 2, "FindOneOf"},
        {s.FindOneOf("xc", 3), 5, "FindOneOf from 3"},
        {s.FindOneOf("abc", 6), -1, "FindOneOf at the length"},
        {CString("a\0b", 3).Find('b'), -1, "search stops at an inner NUL"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(CString, Extraction)
{
    const CString s("abc");
    struct Case {
        CString got;
        const char* expected;
        const char* what;
    };
    // By these results, a start below 0 becomes 0 with the count unchanged (Mid(-3, 2) is "ab"),
    // and a count past the end is cut to the rest. A negative count or a start beyond the end
    // gives an empty string, and SpanExcluding with no stop character keeps the whole text.
    const Case cases[] = {
        {s.Mid(-3, 2), "ab", "Mid before the start"},
        {s.Mid(10, 2), "", "Mid beyond the end"},
        {s.Mid(1, 99), "bc", "Mid cut to the rest"},
        {s.Mid(1, -1), "", "Mid negative count"},
        {s.Mid(1), "bc", "Mid to the end"},
        {s.Left(-1), "", "Left negative"},
        {s.Left(2), "ab", "Left"},
        {s.Left(99), "abc", "Left beyond"},
        {s.Right(99), "abc", "Right beyond"},
        {s.Right(1), "c", "Right"},
        {s.Right(-5), "", "Right negative"},
        {CString("aabxa").SpanIncluding("ab"), "aab", "SpanIncluding"},
        {CString("aabxa").SpanExcluding("xy"), "aab", "SpanExcluding"},
        {CString("aab").SpanExcluding("xy"), "aab", "SpanExcluding without a stop"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.got, c.expected) << c.what;
    // Whole-string results share the block.
    EXPECT_EQ(static_cast<const char*>(s.Left(3)), static_cast<const char*>(s));
}

TEST(CString, Replace)
{
    struct Case {
        const char* text;
        const char* oldText;
        const char* newText;
        int count;
        const char* expected;
    };
    // Matches never overlap: in "aaa" the scan resumes after the first "aa", so 1 match is
    // replaced and "ba" remains. An empty or null old text replaces nothing, and a null new text
    // deletes the match.
    const Case cases[] = {
        {"aaa", "aa", "b", 1, "ba"},
        {"aXa", "a", "bb", 2, "bbXbb"},
        {"abcabc", "bc", "", 2, "aa"},
        {"abc", "x", "y", 0, "abc"},
        {"abc", "", "y", 0, "abc"},
        {"abc", nullptr, "y", 0, "abc"},
        {"abc", "b", nullptr, 1, "ac"},
        {"aaaa", "a", "aa", 4, "aaaaaaaa"},  // inserted text is not searched again
        {"", "a", "b", 0, ""},
    };
    for (const Case& c : cases) {
        CString s(c.text);
        CString other(s);
        EXPECT_EQ(s.Replace(c.oldText, c.newText), c.count) << c.text;
        EXPECT_STREQ(s, c.expected) << c.text;
        EXPECT_STREQ(other, c.text) << c.text;
        if (c.count == 0) {  // nothing found: not even made private
            EXPECT_EQ(static_cast<const char*>(s), static_cast<const char*>(other)) << c.text;
        }
    }

    // Segments behind inner NULs are replaced too.
    CString segments("a\0a", 3);
    // Both segments are replaced, so the length grows from 3 to 5 and the inner NUL stays between
    // them.
    EXPECT_EQ(segments.Replace("a", "xy"), 2);
    EXPECT_EQ(Text(segments), std::string("xy\0xy", 5));

    CString chars("a\0a", 3);
    CString shared(chars);
    // Replacing a character by itself counts 0 and does not detach the block, as the equal
    // pointers show.
    EXPECT_EQ(chars.Replace('a', 'a'), 0);
    EXPECT_EQ(static_cast<const char*>(chars), static_cast<const char*>(shared));
    // Character replacement runs over the full length, past the inner NUL, and detaches only when
    // it changes something.
    EXPECT_EQ(chars.Replace('a', 'b'), 2);
    EXPECT_EQ(Text(chars), std::string("b\0b", 3));
    EXPECT_EQ(Text(shared), std::string("a\0a", 3));
}

TEST(CString, TrimAndCase)
{
    struct Case {
        const char* text;
        std::function<void(CString&)> op;
        const char* expected;
    };
    // Trims remove whitespace such as spaces, tabs and newlines, and a text made only of
    // whitespace trims to empty.
    const Case cases[] = {
        {"ab  c  ", [](CString& s) { s.TrimRight(); }, "ab  c"},
        {" \t\n", [](CString& s) { s.TrimLeft(); }, ""},
        {" \t\n", [](CString& s) { s.TrimRight(); }, ""},
        {"  a b ", [](CString& s) { s.TrimLeft(); }, "a b "},
        {"", [](CString& s) { s.TrimLeft(); s.TrimRight(); }, ""},
        {"aBc\xc3\x89", [](CString& s) { s.MakeUpper(); }, "ABC\xc3\x89"},
        {"AbC\xc3\x89", [](CString& s) { s.MakeLower(); }, "abc\xc3\x89"},
        {"abc", [](CString& s) { s.MakeReverse(); }, "abc"},  // kept as it always was: no reversal
    };
    for (const Case& c : cases) {
        CString s(c.text);
        c.op(s);
        EXPECT_STREQ(s, c.expected) << c.text;
        // The stored length must match strlen of the expectation, so a trim has to update the
        // length and not only move the terminator.
        EXPECT_EQ(s.GetLength(), static_cast<int>(strlen(c.expected))) << c.text;
    }
    // Checked again because trims down to empty must leave afxDataNil as it was.
    ExpectNilIntact();
}

TEST(CString, OutOfRangeCharactersAreRefused)
{
    CString s("ab");
    // A read at -1 gives '\0', and one at the length gives the terminator; writes at either index
    // leave the text unchanged.
    EXPECT_EQ(s.GetAt(-1), '\0');
    EXPECT_EQ(s[2], '\0');
    s.SetAt(2, 'x');
    s.SetAt(-1, 'x');
    EXPECT_STREQ(s, "ab");
    CString empty;
    // A write into an empty string is refused without giving it a block, so it still refers to
    // afxDataNil.
    empty.SetAt(0, 'x');
    EXPECT_TRUE(RefersToNil(empty));
    ExpectNilIntact();
}

TEST(CString, EmptyKeepsOrDropsItsBlock)
{
    CString zero;
    zero.GetBufferSetLength(4);
    zero.ReleaseBuffer(0);  // length 0 in a private block
    CStringData* block = zero.GetData();
    zero.Empty();
    // Empty keeps a private block that already has length 0.
    EXPECT_EQ(zero.GetData(), block);

    CString locked("secret");
    locked.LockBuffer();
    block = locked.GetData();
    // A locked block is kept with only its length set to 0, and the lock lasts until UnlockBuffer.
    locked.Empty();
    EXPECT_EQ(locked.GetData(), block);
    EXPECT_EQ(locked.GetLength(), 0);
    EXPECT_EQ(locked.GetData()->nRefs, -1);
    locked.UnlockBuffer();

    CString plain("x");
    // Any other block is released, and the string goes back to afxDataNil.
    plain.Empty();
    EXPECT_TRUE(RefersToNil(plain));
}

TEST(CString, BufferAccess)
{
    CString set;
    // GetBufferSetLength sets the length at once and puts the terminator at p[3] in a private
    // block with count 1.
    char* p = set.GetBufferSetLength(3);
    EXPECT_EQ(set.GetLength(), 3);
    EXPECT_EQ(p[3], '\0');
    EXPECT_EQ(set.GetData()->nRefs, 1);

    CString s("abc");
    p = s.GetBuffer(100);
    // The room is exactly the 100 that were asked for.
    EXPECT_EQ(s.GetData()->nAllocLength, 100);
    strcpy(p, "abcdef");
    // -1 makes ReleaseBuffer take the length from strlen, which gives 6; FreeExtra then shrinks
    // the room from 100 to 6.
    s.ReleaseBuffer(-1);
    EXPECT_EQ(s.GetLength(), 6);
    s.FreeExtra();
    EXPECT_EQ(s.GetData()->nAllocLength, 6);
    EXPECT_STREQ(s, "abcdef");

    // A private block with room is handed out as it is.
    CString own("abc");
    const char* before = own;
    // A request for 2 when the room is already 3 returns the same pointer, and ReleaseBuffer(2)
    // then cuts the text to "ab".
    EXPECT_EQ(own.GetBuffer(2), before);
    own.ReleaseBuffer(2);
    EXPECT_STREQ(own, "ab");

    // An assignment of a shorter text keeps the larger block.
    CString roomy;
    roomy.GetBuffer(50);
    roomy.ReleaseBuffer(0);
    roomy = "short";
    // A room of 50 holds "short" (5 characters), so the assignment writes in place.
    EXPECT_EQ(roomy.GetData()->nAllocLength, 50);
}

TEST(CString, EmptyBufferNeverTouchesTheSharedBlock)
{
    // The shared empty block is read-only: a write into it would fault.
    CString a;
    // Even a request for 0 gives a fresh block, so writing the terminator at p[0] is allowed.
    char* p = a.GetBuffer(0);
    EXPECT_NE(p, afxDataNil->data());
    p[0] = '\0';
    a.ReleaseBuffer();
    EXPECT_EQ(a.GetLength(), 0);

    CString b;
    // ReleaseBuffer on a string that never took a buffer leaves it on afxDataNil.
    b.ReleaseBuffer();
    b.ReleaseBuffer(0);
    EXPECT_TRUE(RefersToNil(b));

    CString c;
    c.LockBuffer();
    c.UnlockBuffer();
    CString d;
    // Unlocking, FreeExtra, an empty Format and empty assignments on an empty string must all
    // leave afxDataNil unchanged.
    d.UnlockBuffer();
    d.FreeExtra();
    d.Format("%s", "");
    d = "";
    d = CString();
    EXPECT_EQ(d.GetLength(), 0);
    ExpectNilIntact();
}

TEST(CString, LockedBlocksAreNeverShared)
{
    CString locked("abc");
    char* p = locked.LockBuffer();
    // Locking marks the block with a count of -1.
    EXPECT_EQ(locked.GetData()->nRefs, -1);

    CString copy(locked);
    // Copies and assignments of a locked string get blocks of their own, so writes through p never
    // reach them.
    EXPECT_NE(static_cast<const char*>(copy), static_cast<const char*>(locked));
    CString assigned;
    assigned = locked;
    EXPECT_NE(static_cast<const char*>(assigned), static_cast<const char*>(locked));

    // Assigning into a locked string copies into its own block while the text fits.
    CString source("xy");
    locked = source;
    // "xy" fits the locked room of 3, so it is copied into the same block, and source keeps its
    // count of 1 because nothing was shared.
    EXPECT_EQ(static_cast<const char*>(locked), p);
    EXPECT_EQ(source.GetData()->nRefs, 1);
    EXPECT_STREQ(locked, "xy");

    // A longer text gives it a new, unlocked block.
    locked = "longer text";
    // The 11 characters exceed the room of 3, and the new block has count 1, so the lock is gone.
    EXPECT_EQ(locked.GetData()->nRefs, 1);

    CString relock("q");
    relock.LockBuffer();
    relock.UnlockBuffer();
    CString shared(relock);
    EXPECT_EQ(static_cast<const char*>(shared), static_cast<const char*>(relock));
}

TEST(CString, FormatReservesTheEstimate)
{
    struct Case {
        std::function<void(CString&)> format;
        int room;
        const char* expected;
        const char* what;
    };
    const char* nullText = nullptr;
    // The room follows the estimate, not the output. For "%s" it is the text's length, but at
    // least the width: 5 for "%5s" with "ab", and 10 for "%10.3s". An integer gets 32, or 34 with
    // the # flag, a character 2 and a double 128. A plain character takes one each, so "a%%b"
    // gives 3.
    const Case cases[] = {
        {[nullText](CString& s) { s.Format("%s", nullText); }, 6, "(null)", "null text"},
        {[](CString& s) { s.Format("%5s", "ab"); }, 5, "   ab", "width"},
        {[](CString& s) { s.Format("%10.3s", "abcdef"); }, 10, "       abc", "width and precision"},
        {[](CString& s) { s.Format("%d", 7); }, 32, "7", "integer"},
        {[](CString& s) { s.Format("%c", 'x'); }, 2, "x", "character"},
        {[](CString& s) { s.Format("%#x", 255); }, 34, "0xff", "alternate form"},
        {[](CString& s) { s.Format("%f", 1.5); }, 128, "1.500000", "double"},
        {[](CString& s) { s.Format("a%%b"); }, 3, "a%b", "escaped percent"},
    };
    for (const Case& c : cases) {
        CString s;
        c.format(s);
        EXPECT_EQ(s.GetData()->nAllocLength, c.room) << c.what;
        EXPECT_STREQ(s, c.expected) << c.what;
    }
    CString empty;
    empty.Format("%s", "");
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(empty.GetLength(), 0);
}

TEST(CString, FormatMatchesPrintf)
{
    // Conversions beyond the estimate are measured exactly, so arguments stay in step and the
    // output is never cut.
    const wchar_t wide[] = L"wide";
    struct Case {
        std::function<void(CString&)> format;
        std::string expected;
        const char* what;
    };
    // Several cases follow the unusual conversion with a %s or %d, so an argument read at the
    // wrong size would shift the later field; %qu is compared with the output of %llu.
    const Case cases[] = {
        {[](CString& s) { s.Format("%lld|%s", 123456789012345LL, "x"); },
         Printf("%lld|%s", 123456789012345LL, "x"), "long long"},
        {[](CString& s) { s.Format("%zu|%s", static_cast<size_t>(99), "x"); },
         Printf("%zu|%s", static_cast<size_t>(99), "x"), "size_t"},
        {[](CString& s) { s.Format("%hhd|%d", static_cast<signed char>(-56), 5); },
         Printf("%hhd|%d", static_cast<signed char>(-56), 5), "char modifier"},
        {[](CString& s) { s.Format("%Lf|%s", 2.5L, "x"); }, Printf("%Lf|%s", 2.5L, "x"), "long double"},
        {[wide](CString& s) { s.Format("%ls|%s", wide, "x"); }, Printf("%ls|%s", wide, "x"), "wide text"},
        {[](CString& s) { s.Format("%E|%a", 1.0, 2.0); }, Printf("%E|%a", 1.0, 2.0), "E and a"},
        {[](CString& s) { s.Format("%qu", 18446744073709551615ULL); },
         Printf("%llu", 18446744073709551615ULL), "quad"},
        {[](CString& s) { s.Format("%f", 1e300); }, Printf("%f", 1e300), "large double"},
        {[](CString& s) { s.Format("%.200f", 1.5); }, Printf("%.200f", 1.5), "long precision"},
        {[](CString& s) { s.Format("%.40d", -1); }, Printf("%.40d", -1), "long integer precision"},
        {[](CString& s) { s.Format("%*d|", -40, 3); }, Printf("%*d|", -40, 3), "negative width"},
        {[](CString& s) { s.Format("%.*s|", -1, "abcdef"); }, Printf("%.*s|", -1, "abcdef"),
         "negative precision"},
        {[](CString& s) { s.Format("%-+8.3d|% i|%5c|%05d", 42, 7, 'q', -3); },
         Printf("%-+8.3d|% i|%5c|%05d", 42, 7, 'q', -3), "flags"},
        {[](CString& s) { s.Format("%p", static_cast<void*>(&s)); }, "", "pointer"},
    };
    for (const Case& c : cases) {
        CString s;
        c.format(s);
        // The pointer text varies from run to run, so an empty expectation only asks for more than
        // 2 characters.
        if (c.expected.empty())
            EXPECT_GT(s.GetLength(), 2) << c.what;
        else
            EXPECT_EQ(Text(s), c.expected) << c.what;
    }

    int written = -1;
    CString counted;
    // %n stores the count of characters written so far, 3, through the pointer and adds nothing to
    // the output.
    counted.Format("abc%n", &written);
    EXPECT_EQ(written, 3);
    EXPECT_STREQ(counted, "abc");
}

TEST(CString, FormatReusesAPrivateBlock)
{
    CString s;
    // GetBuffer(64) followed by ReleaseBuffer(0) leaves a private, empty block with room 64, which
    // Format fills in place.
    s.GetBuffer(64);
    s.ReleaseBuffer(0);
    const char* before = s;
    s.Format("%d-%s", 5, "x");
    EXPECT_EQ(static_cast<const char*>(s), before);
    EXPECT_STREQ(s, "5-x");

    // The string's own text as an argument: formatted into a new block instead.
    s.Format("%s-%s", static_cast<const char*>(s), static_cast<const char*>(s) + 2);
    EXPECT_STREQ(s, "5-x-x");
    // Here a conversion outside the estimate and the string's own text as an argument come
    // together.
    s.Format("%lld %s", 1LL, static_cast<const char*>(s));
    EXPECT_STREQ(s, "1 5-x-x");

    CString shared("old");
    CString other(shared);
    // Format on a shared block detaches first, so other keeps "old".
    shared.Format("%s", "new");
    EXPECT_STREQ(other, "old");
    EXPECT_STREQ(shared, "new");
}

TEST(CString, ConstructElementsMakesEmptyStrings)
{
    // The raw storage is filled with 0xAB, so an element left unconstructed would fail the
    // afxDataNil check; alignas lets CString objects sit in it.
    alignas(CString) unsigned char raw[3 * sizeof(CString)];
    memset(raw, 0xAB, sizeof raw);
    CString* elements = reinterpret_cast<CString*>(raw);
    // Each of the 3 elements is constructed in place as an empty string on afxDataNil.
    ConstructElements(elements, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(RefersToNil(elements[i]));
    elements[1] = "x";
    EXPECT_STREQ(elements[1], "x");
    // The storage is not a CString array, so each destructor is called by hand; otherwise the
    // block given to elements[1] would never be released.
    for (int i = 0; i < 3; ++i)
        elements[i].~CString();
}

TEST(CString, UncheckedBuildReportsNothing)
{
    // Calls that the checked tests see reported (an index past the length, MakeReverse and %lld)
    // must produce no report in this build.
    AssertRecorder recorder;
    CString s("ab");
    s.GetAt(5);
    s.MakeReverse();
    s.Format("%lld", 1LL);
    EXPECT_TRUE(recorder.reports().empty());
}

TEST(CString, ConcurrentHoldersOfOneBlock)
{
    // Copies made, changed and dropped on several threads: the counts must stay exact (the
    // sanitizers report a double free or a leak otherwise) and the original must not change.
    const CString original("shared text of the test");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads run 2000 rounds each, copying and assigning the shared string, so its count
        // changes from several threads at once.
        threads.emplace_back([&original, t] {
            for (int i = 0; i < 2000; ++i) {
                CString copy(original);
                CString second;
                second = copy;
                // (i + t) % 3 == 0 picks one round in three for a write, so detaching copies mix
                // with plain releases; for t = 1 these are i = 2, 5, 8 and so on.
                if ((i + t) % 3 == 0)
                    second.SetAt(0, 'S');
                copy += "!";
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_STREQ(original, "shared text of the test");
    // After the joins every copy is gone, so only original holds the block.
    EXPECT_EQ(original.GetData()->nRefs, 1);
}

}  // namespace
