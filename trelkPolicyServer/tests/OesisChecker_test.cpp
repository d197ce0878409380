// The inspector library binding against the project's own test inspector library.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "CheckerType.h"
#include "OesisChecker.h"
#include "UException.h"
#include "support/CapturingErrorLog.h"
#include "support/ScratchFolder.h"

namespace {

// Each load() path is built under this folder, with one subfolder per inspector variant: "good",
// "nodelete", "nullobject", "notalib" and "missing". The folder is fixed when the tests are built,
// through TRELK_TEST_INSPECTOR_DIR.
const std::string kInspectors = TRELK_TEST_INSPECTOR_DIR;

// bytes and text convert between strings and the byte vectors that OesisChecker takes and hands
// back. No terminating zero is added, so "" becomes an empty vector.
std::vector<char> bytes(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

std::string text(const std::vector<char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Builds kInspectors/variant/file, so load("good") opens kInspectors +
// "/good/OesisInspector_x86_64.so". The faulty-library test relies on DynamicLib's constructor
// throwing UException when the file cannot be loaded.
boost::shared_ptr<DynamicLib> load(const std::string& variant, const char* file = "OesisInspector_x86_64.so")
{
    return boost::make_shared<DynamicLib>(CString((kInspectors + "/" + variant + "/" + file).c_str()));
}

// Runs `body` and answers the message of the UException it throws ("" when none).
template <class Body>
std::string exceptionText(Body body)
{
    try {
        body();
    } catch (const UException& e) {
        return e.what();
    }
    return "";
}

// Reads the whole file as text. A file that cannot be opened yields "", which the faulty-library
// test takes as no inspector call having been logged.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One table row: the request text handed to the test inspector, the result Run() must give, and
// the reply GetReply() must then hold.
struct InspectCase {
    const char* request;
    bool passed;
    const char* reply;
};

class InspectTable : public ::testing::TestWithParam<InspectCase> {};

TEST_P(InspectTable, ResultAndReply)
{
    const InspectCase& c = GetParam();
    // Interface version 3 with the "good" library. The request's key=value pairs tell the test
    // inspector which result code to return and which reply to report.
    auto checker = boost::make_shared<OesisChecker>(bytes(c.request), load("good"), 3);
    EXPECT_EQ(checker->Run(), c.passed);
    EXPECT_EQ(text(checker->GetReply()), c.reply);
}

// The rows cover a zero and a nonzero rc, several result callbacks where only the last one counts,
// no callback at all (empty reply), and an empty request.
INSTANTIATE_TEST_SUITE_P(Requests, InspectTable,
                         ::testing::Values(InspectCase{"rc=0;reply=all good", true, "all good"},
                                           InspectCase{"rc=5;reply=no antivirus", false, "no antivirus"},
                                           // only the last HandleResult counts
                                           InspectCase{"calls=2;reply=second", true, "second"},
                                           InspectCase{"calls=0;rc=0", true, ""},
                                           // an empty request arrives as a null address
                                           InspectCase{"", true, "empty:null"}));

TEST(OesisChecker, ReplyKeptWhenTheLibraryHandsNothingBack)
{
    // With calls=0 the inspector reports nothing back. DoRun must then leave the caller's reply
    // buffer as it found it, while still failing on rc=1.
    OesisChecker checker(bytes("calls=0;rc=1"), load("good"), 3);
    std::vector<char> reply = bytes("earlier");
    EXPECT_FALSE(checker.DoRun(checker.GetRequest(), reply));
    EXPECT_EQ(text(reply), "earlier");
}

TEST(OesisChecker, AnnouncesItselfWhateverTheLevel)
{
    CapturingErrorLog log;
    // Level 0 would silence ordinary messages, yet the announcement must still appear.
    // Constructing the checker is enough to log exactly one line.
    log.setLevelQuietly(0);
    OesisChecker checker(bytes(""), load("good"), 3);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"0,,,, Checking for security software...\n"});
}

TEST(OesisChecker, TypeFollowsInterfaceVersion)
{
    // Version 3 with the default library gives CHECK_OESIS. Version 4 needs the OesisInspector4
    // library and gives CHECK_OESIS4.
    EXPECT_EQ(OesisChecker(bytes(""), load("good"), 3).GetType(), CHECK_OESIS);
    EXPECT_EQ(OesisChecker(bytes(""), load("good", "OesisInspector4_x86_64.so"), 4).GetType(), CHECK_OESIS4);
}

TEST(OesisChecker, RecurringRunsReuseOneInspector)
{
    const ScratchFolder dir("trelk-oesis");
    const std::string log = dir.path() + "/calls.log";
    const std::string passFile = dir.path() + "/pass";
    // The test inspector appends one line per create, inspect and delete call to the file named by
    // TRELK_INSPECTOR_LOG. Each line starts with the event word and then an object identifier.
    setenv("TRELK_INSPECTOR_LOG", log.c_str(), 1);
    // While the pass file exists the inspection passes. Deleting it between the two runs turns the
    // second result to false, with the same checker kept throughout.
    std::ofstream(passFile).put('x');
    {
        // The checker is destroyed at the end of this block, before the log is read, so its delete
        // line has been written by then.
        OesisChecker checker(bytes("passfile=" + passFile), load("good"), 3);
        EXPECT_TRUE(checker.Run());
        ::unlink(passFile.c_str());
        EXPECT_FALSE(checker.Run());
    }
    unsetenv("TRELK_INSPECTOR_LOG");

    // One create, both inspects on the same object, one delete of it.
    std::istringstream lines(readFile(log));
    std::string event, object, first;
    std::vector<std::string> events;
    // Each record is an event word, an object word and the rest of the line. Every object must
    // equal the first one, which shows both inspections used the inspector made at construction.
    while (lines >> event >> object) {
        std::string rest;
        std::getline(lines, rest);
        if (first.empty())
            first = object;
        EXPECT_EQ(object, first) << event;
        events.push_back(event);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"create", "inspect", "inspect", "delete"}));
}

TEST(OesisChecker, FaultyLibrariesEndInTheirNamedErrors)
{
    // "notalib" holds a file the loader rejects, and "missing" holds no file at all. Both throw
    // from load() before any checker exists; the second error names the full path.
    EXPECT_NE(exceptionText([] { load("notalib"); }).find("Failed to load library (file, error description)"),
              std::string::npos);
    EXPECT_NE(exceptionText([] { load("missing"); }).find("/missing/OesisInspector_x86_64.so"), std::string::npos);

    const ScratchFolder dir("trelk-oesis");
    const std::string log = dir.path() + "/calls.log";
    setenv("TRELK_INSPECTOR_LOG", log.c_str(), 1);
    // "nodelete" lacks the DeleteInspector symbol. The constructor must fail before creating an
    // inspector, so the call log stays empty.
    const std::string noDelete = exceptionText([] { OesisChecker(bytes(""), load("nodelete"), 3); });
    EXPECT_NE(noDelete.find("Failed to get library symbol (symbol name, error description), DeleteInspector"),
              std::string::npos)
        << noDelete;
    EXPECT_EQ(readFile(log), "") << "no inspector may be made before both symbols are found";

    // The "nullobject" library's create call returns no object, and the constructor turns that
    // into this error.
    EXPECT_NE(exceptionText([] { OesisChecker(bytes(""), load("nullobject"), 3); }).find("Failed to create Oesis inspector"),
              std::string::npos);
    unsetenv("TRELK_INSPECTOR_LOG");

    auto library = load("good");
    // Get rejects a null name by checking its argument. An unknown symbol is reported with its
    // name in the message.
    EXPECT_NE(exceptionText([&] { library->Get(nullptr); }).find("Invalid argument value a_szName"), std::string::npos);
    EXPECT_NE(exceptionText([&] { library->Get("NoSuchSymbol"); }).find("NoSuchSymbol"), std::string::npos);
}

// The inspectors folder of a user: $HOME/.TrelkCorp/Inspectors, an empty HOME taken as it is.
// Runs in a child that drops to nobody first when the tests run as root.
void loadAsUser(const std::string& home, int version)
{
    // As root, GetInspectorFileName looks in the system folder, so the child first becomes an
    // unprivileged user. Exit code 3 on failure makes the ExitedWithCode(0) check fail.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        std::_Exit(3);
    setenv("HOME", home.c_str(), 1);
    try {
        // The reply and any error both go to stderr, which EXPECT_EXIT matches against. std::_Exit
        // ends the forked child without running exit handlers.
        auto library = OesisChecker::GetInspectorFileName(version);
        OesisChecker checker(bytes("reply=loaded"), library, version);
        checker.Run();
        std::fprintf(stderr, "%s\n", text(checker.GetReply()).c_str());
    } catch (const UException& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    std::_Exit(0);
}

TEST(OesisCheckerDeathTest, LoadsFromTheUsersInspectorsFolder)
{
    const ScratchFolder home("trelk-oesis");
    const std::string folder = home.path() + "/.TrelkCorp/Inspectors";
    // The copied libraries must be readable, and the home folder traversable, by the unprivileged
    // child. The chmod after this call opens the scratch root itself as well.
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "' && cp '" + kInspectors + "/good/'*.so '" + folder +
                           "' && chmod -R a+rX '" + home.path() + "'")
                              .c_str()),
              0);
    ::chmod(home.path().c_str(), 0755);

    EXPECT_EXIT(loadAsUser(home.path(), 3), ::testing::ExitedWithCode(0), "^loaded");
    EXPECT_EXIT(loadAsUser(home.path(), 4), ::testing::ExitedWithCode(0), "^loaded");
    // With HOME empty, the folder resolves to a path under "/" that holds no library. Loading
    // fails, and the message carries that path.
    EXPECT_EXIT(loadAsUser("", 4), ::testing::ExitedWithCode(0),
                "Failed to load library.*, /.TrelkCorp/Inspectors/OesisInspector4_x86_64.so,");
}

TEST(OesisChecker, RootLoadsFromTheSystemInspectorsFolder)
{
    // Only root reads the system folder. The test is skipped if a library is installed there,
    // because loading would then succeed.
    if (getuid() != 0)
        GTEST_SKIP() << "needs root";
    struct stat st;
    if (::stat("/opt/trelk/Inspectors/OesisInspector_x86_64.so", &st) == 0)
        GTEST_SKIP() << "an inspector library is installed";
    EXPECT_NE(exceptionText([] { OesisChecker::GetInspectorFileName(3); })
                  .find("/opt/trelk/Inspectors/OesisInspector_x86_64.so"),
              std::string::npos);
}

} // namespace
