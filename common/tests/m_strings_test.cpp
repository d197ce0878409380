// Text-to-number converters, character-set test, percent and base64 decoding into texts,
// wide conversions, unique ids and paths.
#include "m_strings.h"

#include "Array.h"
#include "UClasses.h"
#include "UFormatter.h"
#include "m_type_conversion.h"
#include "support/CapturingErrorLog.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Captures what the converters log; the level decides which sites write.
class ConversionTest : public ::testing::Test {
protected:
    // Returns everything the capturing log has received since the last clearLog.
    std::string logged() const { return m_log.text(); }
    void clearLog() { m_log.clear(); }

    // Each test gets its own log; setLevelQuietly changes which lines reach it.
    CapturingErrorLog m_log;
};

struct NumberCase {
    const char* text;
    bool isNumber;
};

TEST_F(ConversionTest, IsNumberAcceptsOnlyDigitsAndMinus)
{
    // 64 repeated digits are accepted while 65 are refused, so isNumber caps the length between
    // them; the 100000-digit run checks that the cap also holds for very long input.
    const std::string longRun(64, '7');
    const std::string tooLong(65, '7');
    const std::string huge(100000, '1');
    // Only digits and minus signs count, with whitespace allowed around them: "-", "--" and "1-2"
    // pass although they are no numbers, while an inner blank, a plus sign, a hex prefix, a
    // letter, empty or blank-only text fail.
    const NumberCase cases[] = {
        {" 42 ", true}, {"-", true}, {"1-2", true}, {"--", true}, {"\t0\n", true},
        {"4 2", false}, {"+4", false}, {"0x1f", false}, {"", false}, {"   ", false}, {"12a", false},
        {longRun.c_str(), true}, {tooLong.c_str(), false}, {huge.c_str(), false},
    };
    for (const NumberCase& c : cases)
        EXPECT_EQ(c.isNumber, isNumber(c.text)) << "'" << std::string(c.text).substr(0, 20) << "'";
    EXPECT_FALSE(isNumber(nullptr));
    // isNumber writes nothing to the log, not even for null.
    EXPECT_EQ("", logged());
}

struct IntCase {
    const char* text;
    long long value;
    bool ok;
};

TEST_F(ConversionTest, SignedConvertersAnswerTheDefaultOnRefusal)
{
    // With the default 99, a lone "-" returns 99 yet reports success, whereas trailing text, an
    // inner blank or empty text report failure.
    const IntCase cases[] = {
        {"12abc", 99, false}, {" -17 ", -17, true}, {"-", 99, true}, {"", 99, false},
        {"0", 0, true}, {"2147483647", 2147483647, true}, {"1 2", 99, false},
    };
    for (const IntCase& c : cases) {
        // ok starts as the opposite of the expected flag, so each check proves the converter
        // writes it on success and on refusal alike.
        bool ok = !c.ok;
        EXPECT_EQ(c.value, toInt(c.text, 99, &ok)) << c.text;
        EXPECT_EQ(c.ok, ok) << c.text;
    }
    bool ok = true;
    EXPECT_EQ(99, toInt(nullptr, 99, &ok));
    EXPECT_FALSE(ok);
    // The ok pointer may be left out.
    EXPECT_EQ(7, toInt("7", 99));

    // toINT64 covers values beyond 32 bits; here a lone "-" gives 0 instead of the default.
    const IntCase wide[] = {
        {"-5000000001", -5000000001LL, true}, {"9223372036854775807", INT64_MAX, true},
        {"-", 0, true}, {"x", 99, false},
    };
    for (const IntCase& c : wide) {
        bool ok2 = !c.ok;
        EXPECT_EQ(c.value, toINT64(c.text, 99, &ok2)) << c.text;
        EXPECT_EQ(c.ok, ok2) << c.text;
    }
}

TEST_F(ConversionTest, UnsignedConverters)
{
    struct Case {
        const char* text;
        unsigned long value;
        bool ok;
    };
    const Case u64[] = {
        {"18446744073709551615", 18446744073709551615UL, true},
        {"-1", 18446744073709551615UL, true}, // wraps as strtoull does
        {"abc", 5, false},
    };
    for (const Case& c : u64) {
        bool ok = !c.ok;
        EXPECT_EQ(c.value, toUINT64(c.text, 5, &ok)) << c.text;
        EXPECT_EQ(c.ok, ok) << c.text;
    }

    // toUINT16 refuses 65536, negatives, empty text and letters, returning the default 7 each
    // time.
    const Case u16[] = {
        {"65535", 65535, true}, {" 0 ", 0, true}, {"65536", 7, false}, {"", 7, false}, {"abc", 7, false},
        {"-1", 7, false},
    };
    for (const Case& c : u16) {
        bool ok = !c.ok;
        EXPECT_EQ(c.value, toUINT16(c.text, 7, &ok)) << c.text;
        EXPECT_EQ(c.ok, ok) << c.text;
    }
}

TEST_F(ConversionTest, ToUINT16LogsTheRefusedLargeNumberOnly)
{
    // A non-number is refused without logging; only the value above 65535 writes the two lines
    // checked below.
    toUINT16("abc", 7, nullptr);
    EXPECT_EQ("", logged());
    toUINT16("65536", 7, nullptr);
    EXPECT_NE(std::string::npos, logged().find("input value is greater then UINT16_MAX, 65536"));
    EXPECT_NE(std::string::npos, logged().find("EXCEPTION caught: toUINT16() - EXCEPTION"));
}

TEST_F(ConversionTest, ToDWORD)
{
    struct Case {
        const char* text;
        uint32_t value;
        bool ok;
        const char* logs; // expected log text, or "" for none
    };
    // toDWORD takes decimal from -2147483648 to 4294967295, negatives taken modulo 2^32 (-1 gives
    // 4294967295, -2147483648 gives 2147483648), and hexadecimal only with a 0x or 0X prefix and
    // at most eight digits. Every refusal returns the default 3 and logs why; note twelve decimal
    // digits are logged as invalid, not out of range.
    const Case cases[] = {
        {"4294967295", 4294967295u, true, ""},
        {"-1", 4294967295u, true, ""},
        {"-2147483648", 2147483648u, true, ""},
        {" 12 ", 12, true, ""},
        {"4294967296", 3, false, "out of range a_str, 4294967296"},
        {"-2147483649", 3, false, "out of range a_str"},
        {"0x1F", 31, true, ""},
        {"0XfFfFfFfF", 4294967295u, true, ""},
        {"0x", 3, false, "invalid a_str, 0x"},
        {"1F", 3, false, "invalid a_str, 1F"},
        {"0x123456789", 3, false, "invalid a_str"},
        {"0xx1", 3, false, "invalid a_str"},
        {"0x1x", 3, false, "invalid a_str"},
        {"123456789012", 3, false, "invalid a_str"},
        {"", 3, false, "a_str is empty string"},
    };
    for (const Case& c : cases) {
        // Clearing before each case keeps one case's log lines from matching the next case.
        clearLog();
        bool ok = !c.ok;
        EXPECT_EQ(c.value, toDWORD(c.text, 3, &ok)) << c.text;
        EXPECT_EQ(c.ok, ok) << c.text;
        if (*c.logs)
            EXPECT_NE(std::string::npos, logged().find(c.logs)) << c.text << " logged: " << logged();
        else
            EXPECT_EQ("", logged()) << c.text;
    }

    clearLog();
    // Null returns the default even without an ok pointer and logs its own message.
    EXPECT_EQ(3u, toDWORD(nullptr, 3, nullptr));
    EXPECT_NE(std::string::npos, logged().find("a_str is NULL"));

    // Runs far longer than any scan buffer are refused, not scanned.
    const std::string digits(100000, '9');
    const std::string hex = "0x" + std::string(100000, 'f');
    // Both very long runs give the default 3.
    EXPECT_EQ(3u, toDWORD(digits.c_str(), 3, nullptr));
    EXPECT_EQ(3u, toDWORD(hex.c_str(), 3, nullptr));
}

TEST_F(ConversionTest, EmptyInputIsLoggedOnlyAtDetailLevels)
{
    // At level 47 empty or blank input is refused silently; at 48 the same refusal writes a line.
    m_log.setLevelQuietly(47);
    clearLog();
    // Two blanks count as empty input.
    EXPECT_EQ(3u, toDWORD("  ", 3, nullptr));
    EXPECT_TRUE(toBool("", true));
    EXPECT_EQ("", logged());

    m_log.setLevelQuietly(48);
    clearLog();
    EXPECT_FALSE(toBool(" ", false));
    // The logged line starts with the level 48 and the module name.
    EXPECT_NE(std::string::npos, logged().find("48, /m_strings, "));
    EXPECT_NE(std::string::npos, logged().find("toBool(), input value is empty string"));
}

TEST_F(ConversionTest, StrIPtoDWORDRefusesSilently)
{
    struct Case {
        const char* text;
        uint32_t value;
        bool ok;
    };
    const Case cases[] = {
        {"192.168.1.10", 0xC0A8010Au, true},
        {"001.002.003.004", 0x01020304u, true},
        {"1.2.3.4", 0x01020304u, true},
        {" 1. 2.3.4  ", 0x01020304u, true},
        {"255.255.255.255", 0xFFFFFFFFu, true},
        {"1.2.3.4 x", 9, false},
        {"256.1.1.1", 9, false},
        {"1.2.3", 9, false},
        {"1.2.3.1234", 9, false},
        {"1.2.3.4.5", 9, false},
        {"1.2.3.4 123456789012345", 9, false},
        {"", 9, false},
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(c.value, strIPtoDWORD(c.text, 9, &ok)) << c.text;
        EXPECT_EQ(c.ok, ok) << c.text;
    }
    EXPECT_EQ(9u, strIPtoDWORD(nullptr, 9, nullptr));
    // None of the refusals above logs anything.
    EXPECT_EQ("", logged());
}

TEST_F(ConversionTest, ToBool)
{
    struct Case {
        const char* text;
        bool fallback;
        bool value;
        bool logs;
    };
    // Only "true" and "false", in any case and with blanks trimmed, are recognised; anything else
    // returns the fallback and logs the "unknow value" line.
    const Case cases[] = {
        {" TRUE ", false, true, false}, {"False", true, false, false}, {"true", false, true, false},
        {"yes", false, false, true},    {"yes", true, true, true},     {"truex", false, false, true},
    };
    for (const Case& c : cases) {
        clearLog();
        EXPECT_EQ(c.value, toBool(c.text, c.fallback)) << c.text;
        EXPECT_EQ(c.logs, logged().find("unknow value, expected 'true' or 'false'") != std::string::npos) << c.text;
    }
    // Null returns the fallback.
    EXPECT_TRUE(toBool(nullptr, true));
}

TEST_F(ConversionTest, CheckCharacterSet)
{
    struct Case {
        const char* text;
        const char* set;
        unsigned limit;
        bool result;
        const char* logs;
    };
    const std::string text24(24, '1');
    const std::string text23(23, '1');
    // The set is a scanf bracket expression and the limit caps the text length, 0 meaning no cap
    // (24 ones pass at 0 and fail at 23). A text whose first character is outside the set makes
    // the scan fail and log, while "1.2.3a" is refused silently. A set not in bracket form, or one
    // adding %n, is refused as invalid.
    const Case cases[] = {
        {"1.2.3", "[0-9,.]", 23, true, ""},
        {"1.2.3a", "[0-9,.]", 23, false, ""},
        {"a1", "[0-9,.]", 23, false, "_stscanf() failed (res), 0"},
        {"", "[0-9,.]", 23, false, "_stscanf() failed (res)"},
        {text23.c_str(), "[0-9,.]", 23, true, ""},
        {text24.c_str(), "[0-9,.]", 23, false, "input variable length exceeds the maximum length"},
        {text24.c_str(), "[0-9,.]", 0, true, ""},
        {"abc", "[^-]", 0, true, ""},
        {"ab-c", "[^-]", 0, false, ""},
        {"12", "d", 0, false, "invalid character set"},
        {"12", "[0-9]%n", 0, false, "invalid character set"},
    };
    for (const Case& c : cases) {
        clearLog();
        EXPECT_EQ(c.result, checkCharacterSet(c.text, c.set, c.limit)) << c.text << " " << c.set;
        if (*c.logs) {
            EXPECT_NE(std::string::npos, logged().find(c.logs)) << c.text << " logged: " << logged();
            EXPECT_NE(std::string::npos, logged().find("EXCEPTION caught:  - EXCEPTION")) << logged();
        } else {
            EXPECT_EQ("", logged()) << c.text;
        }
    }
}

TEST(PercentDecode, Table)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // Only % followed by two hex digits of either case is decoded; a lone or short %, non-hex
    // digits and '+' stay as they are. In "%%41" the first % is kept and "%41" gives "A". %00 and
    // inner NULs survive because both overloads carry explicit lengths.
    const Case cases[] = {
        {"a%20b%2", "a b%2"},
        {"%41%4", "A%4"},
        {"%zz", "%zz"},
        {std::string("%00"), std::string(1, '\0')},
        {"a+b", "a+b"},
        {"%", "%"},
        {"", ""},
        {"%4g%41", "%4gA"},
        {"%%41", "%A"},
        {"%e9%C3%a9", "\xe9\xc3\xa9"},
        {std::string("x\0%41", 5), std::string("x\0A", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.out, URLDecode(c.in)) << c.in;
        // The CString is built with the explicit size so the case with an inner NUL reaches the
        // decoder whole.
        CString decoded = URLDecode(CString(c.in.data(), static_cast<int>(c.in.size())));
        EXPECT_EQ(c.out, std::string(decoded, decoded.GetLength())) << c.in;
    }
    // A null pointer with length 0 gives an empty result.
    EXPECT_TRUE(SPercentDecodeBytes(nullptr, 0).empty());
}

TEST(NarrowingConversions, RefuseValuesOutOfRange)
{
    // Each narrowing helper returns values that fit and throws UException one step past its limit.
    EXPECT_EQ(65535, UINT32ToUINT16(65535));
    EXPECT_THROW(UINT32ToUINT16(65536), UException);
    EXPECT_EQ(65535, UINT64ToUINT16(65535));
    EXPECT_THROW(UINT64ToUINT16(1ULL << 40), UException);
    EXPECT_EQ(INT32_MIN, INT64ToINT32(INT32_MIN));
    EXPECT_EQ(INT32_MAX, INT64ToINT32(INT32_MAX));
    EXPECT_THROW(INT64ToINT32(INT64_C(2147483648)), UException);
    EXPECT_THROW(INT64ToINT32(INT64_C(-2147483649)), UException);
    EXPECT_EQ(0u, IntToUINT32(0));
    EXPECT_THROW(IntToUINT32(-1), UException);
    EXPECT_EQ(255, UINT16ToUINT8(255));
    EXPECT_THROW(UINT16ToUINT8(256), UException);
    EXPECT_EQ(255, UINT32ToUINT8(255));
    EXPECT_THROW(UINT32ToUINT8(256), UException);
    EXPECT_EQ(255u, IntToDWORD(255));
    EXPECT_THROW(IntToDWORD(256), UException);
    EXPECT_THROW(IntToDWORD(-1), UException);

    // The exception carries message, file and function of the refusal, and code -1.
    try {
        INT64ToINT32(INT64_C(-5000000000));
        FAIL();
    } catch (const UException& e) {
        EXPECT_STREQ("EXCEPTION - input value is less then INT32_MIN, -5000000000", e.what());
        EXPECT_STREQ("/m_type_conversion", e.getFile());
        EXPECT_STREQ("INT64ToINT32()", e.getFunction());
        EXPECT_EQ(-1, e.getCode());
    }
}

// Copies each byte into a CArray for SBytesToText; the checks below show NUL bytes are dropped
// from the resulting text.
CString textOfBytes(const std::string& a_bytes)
{
    CArray<unsigned char, unsigned char> array;
    for (size_t i = 0; i < a_bytes.size(); ++i)
        array.SetAtGrow(static_cast<int>(i), static_cast<unsigned char>(a_bytes[i]));
    return SBytesToText(array);
}

TEST(Base64Texts, DecodeIntoTexts)
{
    // "ab\0cd" and "hello"
    const char* withNul = "YWIAY2Q=";
    // Base64DecodeText stops at the first decoded NUL, whereas Base64DecodeBytes keeps all five
    // bytes.
    EXPECT_STREQ("ab", Base64DecodeText(withNul));
    CString bytes = Base64DecodeBytes(withNul);
    EXPECT_EQ(std::string("ab\0cd", 5), std::string(bytes, bytes.GetLength()));

    CString into("previous");
    // The return value counts all 5 decoded bytes, but the target holds only the text before the
    // NUL, replacing its earlier content.
    EXPECT_EQ(5, Base64DecodeInto(withNul, into));
    EXPECT_STREQ("ab", into);
    EXPECT_EQ(2, into.GetLength());

    // Line breaks inside the input are skipped, and null gives empty text.
    EXPECT_STREQ("hello", Base64DecodeText("aGVs\r\nbG8="));
    EXPECT_STREQ("", Base64DecodeText(nullptr));
    EXPECT_EQ(0, Base64DecodeBytes("").GetLength());
    CString empty("x");
    // Padding alone decodes to zero bytes and empties the target.
    EXPECT_EQ(0, Base64DecodeInto("=", empty));
    EXPECT_EQ(0, empty.GetLength());

    EXPECT_STREQ("abcd", textOfBytes(std::string("a\0bc\0d", 6)));
    EXPECT_STREQ("", textOfBytes(""));
}

TEST(WideText, CreateStringAndByteStreams)
{
    // createString depends on the LC_CTYPE locale, so UTF-8 is selected first: U+00E9 becomes the
    // two bytes C3 A9.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    EXPECT_STREQ("h\xc3\xa9", createString(L"h\u00e9", -1, "dflt"));
    EXPECT_STREQ("h\xc3\xa9", createString(std::wstring(L"h\u00e9")));
    // Null or empty wide text returns the given default.
    EXPECT_STREQ("dflt", createString(nullptr, -1, "dflt"));
    EXPECT_STREQ("dflt", createString(L"", -1, "dflt"));
    EXPECT_STREQ("abc", UFormatter(L"abc").str());
    EXPECT_STREQ("", UFormatter(static_cast<const wchar_t*>(nullptr)).str());

    AutoMemory buffer;
    // The third argument picks the output: 0 and 1 give the 3 UTF-8 bytes, 2 gives wide
    // characters, returning 8 for two 4-byte wchar_t. The memcmp lengths include a terminator, so
    // the buffer ends in one.
    EXPECT_EQ(3, StringToByteStream(CString("h\xc3\xa9"), buffer, 0));
    EXPECT_EQ(0, std::memcmp(buffer.m_pBuffer, "h\xc3\xa9", 4));
    EXPECT_EQ(8, StringToByteStream(CString("h\xc3\xa9"), buffer, 2));
    EXPECT_EQ(0, std::memcmp(buffer.m_pBuffer, L"h\u00e9", 12));
    EXPECT_EQ(3, StringToByteStream(CString("h\xc3\xa9"), buffer, 1));
    EXPECT_EQ(0, std::memcmp(buffer.m_pBuffer, "h\xc3\xa9", 4));
    // An empty text returns 0.
    EXPECT_EQ(0, StringToByteStream(CString(), buffer, 0));

    EXPECT_EQ(8, StringToByteStream(L"h\u00e9", buffer, 2));
    EXPECT_EQ(3, StringToByteStream(L"h\u00e9", buffer, 0));
    EXPECT_EQ(0, std::memcmp(buffer.m_pBuffer, "h\xc3\xa9", 4));
    EXPECT_EQ(0, StringToByteStream(L"", buffer, 0));

    // Unconvertible text: the default, and a level-2 line with the error number.
    {
        std::setlocale(LC_CTYPE, "C");
        CapturingErrorLog log;
        EXPECT_STREQ("dflt", createString(L"h\u00e9", -1, "dflt"));
        EXPECT_TRUE(log.contains("2, /m_strings, ")) << log.text();
        EXPECT_TRUE(log.contains("::createString, Failed while obtaining buffer size (WideCharToMultiByte() error: 84)"))
            << log.text();
        // UTF-8 is restored before leaving the block so the throw check below runs in a locale
        // where only the invalid byte fails.
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }

    // A byte that is no UTF-8 cannot be widened.
    EXPECT_THROW(StringToByteStream(CString("\xff"), buffer, 2), UException);
    // Resetting to "C" leaves later tests in the default locale.
    std::setlocale(LC_CTYPE, "C");
}

TEST(UniqueId, FirstIdAndConcurrentCallsAreDistinct)
{
    CString first = SGetUniqueId();
    // An id is 16 + 1 + 8 + 1 + 8 = 34 characters; its first 8 are the hex dump of the process
    // id's 4 bytes in memory order.
    ASSERT_EQ(16 + 1 + 8 + 1 + 8, first.GetLength()) << first;
    uint32_t pid = static_cast<uint32_t>(getpid());
    EXPECT_EQ(0, std::strncmp(first, SHexDump(reinterpret_cast<const char*>(&pid), 4, 0), 8));

    const int threads = 8;
    const int perThread = 500;
    // Each thread fills its own vector, so no locking is needed; all joins finish before the set
    // is built, and 8 × 500 ids must all differ.
    std::vector<std::vector<std::string>> ids(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&ids, t] {
            for (int i = 0; i < perThread; ++i)
                ids[t].push_back(static_cast<const char*>(SGetUniqueId()));
        });
    for (std::thread& worker : workers)
        worker.join();
    std::set<std::string> distinct;
    for (const auto& list : ids)
        for (const std::string& id : list)
            EXPECT_TRUE(distinct.insert(id).second) << "repeated id " << id;
}

TEST(UniqueId, FirstIdOfAProcessEndsInCounterOne)
{
    // A fresh process (re-executed, not forked): the counter of its first id is 1.
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Offset 18 plus the 16 expected characters reaches the end of the 34-character id; the
    // child's exit code carries the result back.
    EXPECT_EXIT(
        {
            CString id = SGetUniqueId();
            std::exit(std::strcmp(static_cast<const char*>(id) + 18, "0100000000000000") == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Paths, ModuleAndFileNames)
{
    // readlink does not add a terminator, so the zeroed buffer and the size minus one keep the
    // path a C string.
    char self[4096] = {0};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_STREQ(self, SGetModuleFileName());
    CString folder = SGetModuleFolder();
    // The module folder ends in '/' and is a prefix of the executable's path.
    EXPECT_EQ('/', folder[folder.GetLength() - 1]);
    EXPECT_EQ(0, std::strncmp(self, folder, static_cast<size_t>(folder.GetLength())));

    struct Case {
        const char* path;
        const char* file;
        const char* folder;
    };
    // Both '/' and '\\' separate; the folder keeps its last separator, written as '/', and a path
    // ending in ".." stays whole as folder with an empty file name.
    const Case cases[] = {
        {"/usr/bin/tool", "tool", "/usr/bin/"},
        {"tool", "tool", ""},
        {"c:\\dir\\x.exe", "x.exe", "c:\\dir/"},
        {"/tmp/..", "", "/tmp/.."},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.file, SGetFileName(c.path, "unused")) << c.path;
        EXPECT_STREQ(c.folder, SGetFilePath(c.path, "unused")) << c.path;
    }
    // The temp folder is given without a trailing slash.
    EXPECT_STREQ("/tmp", SGetTempFolder());
}

TEST(Paths, TempPathKeepsAPrivateFile)
{
    // Each call makes a new empty regular file under /tmp with mode 0600 owned by the current
    // user; lstat checks the entry itself, and the test removes both.
    CString first = SGetTempPath();
    CString second = SGetTempPath();
    EXPECT_STRNE(first, second);
    for (const CString* path : {&first, &second}) {
        EXPECT_EQ(0, std::strncmp("/tmp/", *path, 5)) << *path;
        struct stat st {};
        ASSERT_EQ(0, lstat(*path, &st)) << *path;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        EXPECT_EQ(getuid(), st.st_uid);
        EXPECT_EQ(0, st.st_size);
        EXPECT_EQ(0, unlink(*path));
    }
}

TEST(Environment, SGetEnv)
{
    // SGetEnv returns the default for an unset variable, for one set to the empty string and for a
    // null name.
    setenv("TRELK_TEST_SET", "value", 1);
    setenv("TRELK_TEST_EMPTY", "", 1);
    unsetenv("TRELK_TEST_UNSET");
    EXPECT_STREQ("value", SGetEnv("TRELK_TEST_SET", "d"));
    EXPECT_STREQ("d", SGetEnv("TRELK_TEST_EMPTY", "d"));
    EXPECT_STREQ("d", SGetEnv("TRELK_TEST_UNSET", "d"));
    EXPECT_STREQ("d", SGetEnv(nullptr, "d"));
}

} // namespace
