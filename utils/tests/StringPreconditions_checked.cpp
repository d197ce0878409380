// The checked build reports broken preconditions of CString through AfxAssertFailed and goes on.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AssertRecorder.h"
#include "String.h"

namespace {

// Every test of the fixture runs with Record installed and gets the previous hook restored
// afterwards.
class CheckedString : public ::testing::Test {
protected:
    AssertRecorder m_recorder;
};

TEST_F(CheckedString, ReportsTheBrokenConditionAndGoesOn)
{
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* condition;
        const char* function;
    };
    // A typed null, so the calls pick the const char* overloads rather than taking a bare nullptr.
    const char* nullText = nullptr;
    // Each call breaks one condition and then checks what the method does as it goes on: GetAt(-1)
    // yields '\0', SetAt at the length and a ReleaseBuffer past the room leave the text as it was,
    // a null text counts as absent (length 0, Find gives -1), and a width of -3 pads on the right
    // as printf does, giving "5  ".
    const Case cases[] = {
        {"index below 0", [] { CString s("ab"); EXPECT_EQ(s.GetAt(-1), '\0'); }, "nIndex >= 0", "GetAt"},
        {"index at the length", [] { CString s("ab"); s.SetAt(2, 'x'); EXPECT_STREQ(s, "ab"); },
         "nIndex < GetData()->nDataLength", "SetAt"},
        {"reverse", [] { CString s("ab"); s.MakeReverse(); EXPECT_STREQ(s, "ab"); }, "0", "MakeReverse"},
        {"null buffer with a length", [nullText] { CString s(nullText, 3); EXPECT_EQ(s.GetLength(), 0); },
         "AfxIsValidAddress(lpch, nLength, false)", "CString"},
        {"null search text", [nullText] { EXPECT_EQ(CString("a").Find(nullText), -1); },
         "AfxIsValidString(lpszSub, false)", "Find"},
        {"null character set", [nullText] { EXPECT_EQ(CString("a").FindOneOf(nullText), -1); },
         "AfxIsValidString(lpszCharSet, false)", "FindOneOf"},
        {"release beyond the room",
         [] { CString s("abc"); s.ReleaseBuffer(10); EXPECT_EQ(s.GetLength(), 3); },
         "nNewLength <= GetData()->nAllocLength", "ReleaseBuffer"},
        {"unlock without lock", [] { CString s("abc"); s.UnlockBuffer(); EXPECT_EQ(s.GetData()->nRefs, 1); },
         "GetData()->nRefs == -1", "UnlockBuffer"},
        {"negative buffer", [] { CString s("abc"); s.GetBuffer(-1); EXPECT_STREQ(s, "abc"); },
         "nMinBufLength >= 0", "GetBuffer"},
        {"negative set length", [] { CString s; s.GetBufferSetLength(-4); EXPECT_EQ(s.GetLength(), 0); },
         "nNewLength >= 0", "GetBufferSetLength"},
        {"conversion outside the estimate",
         [] { CString s; s.Format("%lld", 5LL); EXPECT_STREQ(s, "5"); }, "false", "FormatV"},
        {"negative width",
         [] { CString s; s.Format("%*d", -3, 5); EXPECT_STREQ(s, "5  "); }, "nWidth >= 0", "FormatV"},
    };
    for (const Case& c : cases) {
        m_recorder.clear();
        c.call();
        // ASSERT ends the test here when a case reports nothing, since front() would then have no
        // element to return.
        ASSERT_FALSE(m_recorder.reports().empty()) << c.what;
        const AssertRecorder::Report& first = m_recorder.reports().front();
        EXPECT_EQ(first.condition, c.condition) << c.what;
        EXPECT_EQ(first.function, c.function) << c.what;
        // All these checks sit in String.cpp, and the path is matched as a substring.
        EXPECT_NE(first.file.find("String.cpp"), std::string::npos) << c.what;
    }
}

// Ordinary use must break no condition: a write to a copy that shares a block, a Format with
// several conversions, and a lock and unlock pair.
TEST_F(CheckedString, SoundUseReportsNothing)
{
    CString a("abc");
    CString b(a);
    b += "def";
    b.Replace("cd", "x");
    b.TrimLeft();
    b.Format("%s %d %5.2f %c %p", "x", 1, 2.0, 'c', static_cast<void*>(&a));
    b.GetBuffer(10);
    b.ReleaseBuffer();
    b.LockBuffer();
    b.UnlockBuffer();
    b.FreeExtra();
    b.Empty();
    CString c = a.Mid(1) + a.Left(1) + a.Right(1);
    EXPECT_TRUE(m_recorder.reports().empty()) << m_recorder.reports().front().condition;
}

// A null text given to assignment, append or concatenation is read as empty rather than as a
// broken condition, so nothing is recorded and t ends empty.
TEST_F(CheckedString, NullTextIsNoBrokenCondition)
{
    const char* nullText = nullptr;
    CString s("x");
    s = nullText;
    s += nullText;
    CString t = s + nullText;
    EXPECT_TRUE(m_recorder.reports().empty());
    EXPECT_STREQ(t, "");
}

}  // namespace
