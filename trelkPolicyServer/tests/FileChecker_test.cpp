// The file checker over real files made by the test.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "CheckerType.h"
#include "FileChecker.h"
#include "support/CapturingErrorLog.h"
#include "support/ChildTestRun.h"
#include "support/ScratchFolder.h"

// Declared here so posix_spawn below can hand the child this process's environment, which carries
// TRELK_FILECHECK_ROOT only while the spawn is under way.
extern char** environ;

namespace {

namespace fs = boost::filesystem;

const char kHello[] = "hello\n";
// The digest the reply is expected to show for a file holding kHello; replies are compared as
// text, so its case matters.
const char kHelloMD5[] = "b1946ac92492d2347c6235b4d2611184";
// Modification time in seconds that write stamps on each file unless told otherwise, and that
// found reports by default.
const long kHelloTime = 1700000000;

// A private folder with a few files, removed afterwards.
class Files {
public:
    // The scratch folder is widened to 0755 so that the ordinary-user child of
    // UnreadableFileHasNoDigest can pass through it to reach secret and closed.
    Files()
    {
        ::chmod(m_root.c_str(), 0755); // an ordinary user must reach the files of the user test
    }

    // Writes content under the root, then sets the times so the reply's modified field is
    // predictable, and returns the full path for building requests and expected blocks.
    std::string write(const std::string& name, const std::string& content, long mtime = kHelloTime)
    {
        const std::string path = m_root + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        // utimes takes the access time first and the modification time second; both are set to the
        // same whole second.
        const timeval times[2] = {{mtime, 0}, {mtime, 0}};
        ::utimes(path.c_str(), times);
        return path;
    }
    // mkdir is subject to the umask, so chmod follows to make the mode exact; for an existing
    // folder only the chmod has an effect.
    std::string folder(const std::string& name, mode_t mode = 0755)
    {
        const std::string path = m_root + "/" + name;
        ::mkdir(path.c_str(), mode);
        ::chmod(path.c_str(), mode);
        return path;
    }
    const std::string& root() const { return m_root; }

private:
    // m_scratch is declared before m_root so that it is built first; m_root copies its path in
    // member order.
    const ScratchFolder m_scratch{"trelk-filecheck"};
    const std::string m_root = m_scratch.path();
};

// Percent-encodes every byte but letters and digits, as the gateway and the reply do.
std::string encode(const std::string& text)
{
    // Each byte that is not an ASCII letter or digit becomes "%" and two upper-case hex digits,
    // e.g. "a b" gives "a%20b" and "/" gives "%2F"; the unsigned char keeps isalnum's argument in
    // range for bytes above 127.
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The reply block for entry n, counted from 0, of a found regular file: the encoded path, exist
// true, then size, time and digest, whose defaults fit kHello written at kHelloTime.
std::string found(int n, const std::string& path, size_t size = 6, long mtime = kHelloTime,
                  const std::string& md5 = kHelloMD5)
{
    const std::string i = std::to_string(n);
    return "name_" + i + "=" + encode(path) + "&exist_" + i + "=true&size_" + i + "=" + std::to_string(size) +
           "&modified_" + i + "=" + std::to_string(mtime) + "&md5_" + i + "=" + md5;
}

// The block for an entry that is absent or not a regular file: size -1 comes before exist false,
// in the order the reply is written.
std::string missing(int n, const std::string& path)
{
    const std::string i = std::to_string(n);
    return "name_" + i + "=" + encode(path) + "&size_" + i + "=-1&exist_" + i + "=false";
}

std::vector<char> bytes(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

struct Outcome {
    bool result;
    std::string reply;
};

// Runs the checker and copies its reply bytes into a string, so the boolean result and the reply
// text can be compared together.
Outcome run(FileChecker& checker)
{
    const bool result = checker.Run();
    return {result, std::string(checker.GetReply().begin(), checker.GetReply().end())};
}

Outcome check(const std::string& request)
{
    FileChecker checker(bytes(request));
    return run(checker);
}

// Requests number their entry 1 while the reply numbers blocks from 0; every case, true or false,
// still yields the entry's block.
TEST(FileChecker, ComparesEachFileAsTheEntryAsks)
{
    Files files;
    const std::string hello = files.write("hello", kHello);
    const std::string odd = files.write("a b&c%d+e.txt", kHello);
    const std::string dir = files.folder("dir");
    const std::string gone = files.root() + "/gone";
    const std::string name = "name1=" + encode(hello);

    struct {
        std::string pairs;
        bool result;
        std::string block;
    } cases[] = {
        {name, true, found(0, hello)},                                            // existence only
        {name + "&size1=6&modified1=" + std::to_string(kHelloTime), true, found(0, hello)},
        {name + "&size1=0x6&modified1=0", true, found(0, hello)},                 // base 0; 0 is not checked
        {name + "&size1=&modified1=&md51=", true, found(0, hello)},               // empty is not checked
        {name + "&size1=7", false, found(0, hello)},
        {name + "&size1=06", true, found(0, hello)},                              // octal 6
        {name + "&modified1=" + std::to_string(kHelloTime + 1), false, found(0, hello)},
        {name + "&md51=" + kHelloMD5, true, found(0, hello)},
        {name + "&md51=B1946AC92492D2347C6235B4D2611184", false, found(0, hello)}, // case-sensitive
        {name + "&md51=00000000000000000000000000000000&size1=6", false, found(0, hello)},
        {"md51=" + std::string(kHelloMD5) + "&" + name + "&other1=x", true, found(0, hello)}, // any order
        {"name1=" + encode(odd), true, found(0, odd)},                            // names decoded and re-encoded
        {"name1=" + encode(gone), false, missing(0, gone)},
        {"name1=" + encode(dir), false, missing(0, dir)},                         // not a regular file
        {"name_1=" + encode(hello), false, missing(0, "")},                       // "name_" is not "name"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pairs);
        // The first pair is not read as a key, so "lead-in" stands before count;
        // RefusesMalformedRequests shows a count in first place being lost.
        const Outcome outcome = check("lead-in&count=1&" + c.pairs);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.reply, c.block + "&count=1");
    }
}

TEST(FileChecker, ReportsEveryEntryInOrder)
{
    Files files;
    const std::string a = files.write("a", kHello);
    const std::string b = files.write("b", "0123456789", kHelloTime + 5);

    // A zero count yields no blocks and a true result, since no entry can mismatch.
    const Outcome none = check("x&count=0&");
    EXPECT_TRUE(none.result);
    EXPECT_EQ(none.reply, "&count=0");

    // The missing second entry makes the result false, yet all three blocks follow in request
    // order, renumbered 0 to 2.
    const Outcome three = check("x&count=3&name1=" + encode(a) + "&name2=%2Fno%2Fsuch&name3=" + encode(b));
    EXPECT_FALSE(three.result);
    // b has 10 bytes and a time 5 seconds later, so every field of its block differs from the
    // defaults.
    EXPECT_EQ(three.reply, found(0, a) + "&" + missing(1, "/no/such") + "&" +
                               found(2, b, 10, kHelloTime + 5, "781e5e245d69b566979b86e28d23f2c7") + "&count=3");
}

TEST(FileChecker, BoundsTheCountByTheEntriesPresent)
{
    Files files;
    const std::string a = files.write("a", kHello);
    struct {
        std::string request;
        size_t entries;
        std::string reply;
    } cases[] = {
        // Entries the count promises but the request lacks end the list as one nameless entry.
        {"x&count=2147483647&name1=" + encode(a), 2, found(0, a) + "&" + missing(1, "") + "&count=2"},
        // A gap in the numbering is a nameless entry, and the entries after it still count.
        {"x&count=3&name1=" + encode(a) + "&name3=" + encode(a), 3,
         found(0, a) + "&" + missing(1, "") + "&" + found(2, a) + "&count=3"},
        {"x&count=5&name1=" + encode(a) + "&name3=" + encode(a), 4,
         found(0, a) + "&" + missing(1, "") + "&" + found(2, a) + "&" + missing(3, "") + "&count=4"},
        // A key no later entry can take ends the list where it stands.
        {"x&count=2147483647&name1=" + encode(a) + "&junk=1&name0=2", 2,
         found(0, a) + "&" + missing(1, "") + "&count=2"},
        {"x&count=99999999999999&name1=x", 1, missing(0, "") + "&count=1"}, // too large: the stream fails
        {"x&count=-3&name1=" + encode(a), 0, "&count=0"},
    };
    // GetEntries is read before Run, so the number of entries is fixed while the request is
    // parsed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        FileChecker checker(bytes(c.request));
        EXPECT_EQ(checker.GetEntries().size(), c.entries);
        const Outcome outcome = run(checker);
        // Every case leaves at least one nameless, missing entry, so the result is true only when
        // the list is empty.
        EXPECT_EQ(outcome.result, c.entries == 0);
        EXPECT_EQ(outcome.reply, c.reply);
    }

    // A made-up entry number far beyond the count's reach opens no gap larger than the request.
    const std::string far = "x&count=2147483647&name1=" + encode(a) + "&name999999999=" + encode(a);
    // The bound ties the entry list to the request's length, whatever number a key names.
    EXPECT_LE(FileChecker(bytes(far)).GetEntries().size(), far.size());
}

TEST(FileChecker, RefusesMalformedRequests)
{
    EXPECT_THROW(FileChecker(bytes("count=1&name1=%2Fetc%2Fhosts")), std::runtime_error); // lead-in eats the count
    EXPECT_THROW(FileChecker(bytes("x&size=1&count=1")), std::runtime_error);
    EXPECT_THROW(FileChecker(bytes("")), std::runtime_error);
    EXPECT_THROW(FileChecker(bytes("x&count=1&=a")), std::out_of_range); // a key shorter than its number
}

TEST(FileChecker, KeepsTheFirstReplyWhenRunAgain)
{
    Files files;
    const std::string a = files.write("a", kHello);
    // GetType is checked here too, on a checker built from a valid request.
    FileChecker checker(bytes("x&count=1&name1=" + encode(a) + "&md51=" + kHelloMD5));
    EXPECT_EQ(checker.GetType(), CHECK_FILE);
    const Outcome first = run(checker);
    EXPECT_TRUE(first.result);

    // "changed\n" is 8 bytes with the same time, so size and digest no longer match the request.
    files.write("a", "changed\n");
    const Outcome second = run(checker);
    EXPECT_FALSE(second.result);
    // The reply built on the first Run is kept; later runs change only the result.
    EXPECT_EQ(second.reply, first.reply);

    files.write("a", kHello);
    // Restoring the content makes the check pass again, so each Run looks at the file anew.
    EXPECT_TRUE(run(checker).result);
}

TEST(FileChecker, NamedPipeIsNotRead)
{
    Files files;
    const std::string fifo = files.root() + "/fifo";
    // A FIFO exists but is not a regular file, so it must end in the missing block, like a folder.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Outcome outcome = check("x&count=1&name1=" + encode(fifo));
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.reply, missing(0, fifo) + "&count=1");
}

TEST(FileChecker, PseudoFilesGetNoDigest)
{
    // They state no size and yield without end (pagemap: terabytes); like an unreadable
    // file, each answers false without a block.
    for (const char* path : {"/proc/self/pagemap", "/proc/self/maps"}) {
        SCOPED_TRACE(path);
        CapturingErrorLog log;
        // Each pseudo-file exists, yet its result is false and the reply holds only the count.
        const Outcome outcome = check("x&count=1&name1=" + encode(path));
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.reply, "&count=1");
        EXPECT_TRUE(log.contains("MatchFile(), failed to get digest, " + std::string(path))) << log.text();
    }
}

TEST(FileChecker, NamesReachTheLogEscaped)
{
    CapturingErrorLog log;
    // The newline is percent-encoded in the request and decoded by the checker; it must reach the
    // log as \x0A, so the name cannot start a line that looks like a new log entry.
    check("x&count=1&name1=" + encode("/no/such\n12:00:00 forged"));
    EXPECT_TRUE(log.contains("/no/such\\x0A12:00:00 forged")) << log.text();
    EXPECT_FALSE(log.contains("\n12:00:00 forged"));
}

TEST(FileChecker, AnnouncesTheCheckAndLogsMismatches)
{
    Files files;
    const std::string a = files.write("a", kHello);
    CapturingErrorLog log;
    FileChecker checker(bytes("x&count=1&name1=" + encode(a) + "&size1=7"));
    EXPECT_FALSE(checker.Run());
    // "0,,,, " is level 0 followed by empty file, line and function fields.
    EXPECT_TRUE(log.contains("0,,,, Checking for files...\n"));
    EXPECT_TRUE(log.contains("MatchFile(), md5 (" + std::string(kHelloMD5) +
                             "),size (6) or modification date mistmach"));
}

// Run as an ordinary user by the test below: a file that exists but cannot be read has no
// digest, and a path that cannot be looked at fails the check as a whole.
TEST(FileCheckerAsUser, UnreadableFiles)
{
    // Set only by UnreadableFileHasNoDigest for its child, so an ordinary run of the suite skips
    // this test.
    const char* root = std::getenv("TRELK_FILECHECK_ROOT");
    if (!root)
        GTEST_SKIP() << "skipped by design: not a test of its own: FileChecker.UnreadableFileHasNoDigest runs it "
                        "again as an ordinary user, and fails when it fails there";
    // A root process can read mode-0 files, so the checks below only mean something under another
    // uid.
    ASSERT_NE(::getuid(), 0u);
    const std::string secret = std::string(root) + "/secret";
    CapturingErrorLog log;
    const Outcome outcome = check("x&count=1&name1=" + encode(secret));
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.reply, "&count=1");
    EXPECT_TRUE(log.contains("failed to get digest"));

    FileChecker hidden(bytes("x&count=1&name1=" + encode(std::string(root) + "/closed/file")));
    // closed has mode 0, so nothing inside it can be looked at; Run then throws rather than
    // reporting the entry missing.
    EXPECT_THROW(hidden.Run(), std::runtime_error);
    EXPECT_TRUE(log.contains("[MatchFile] exception occurred. error ="));
}

TEST(FileChecker, UnreadableFileHasNoDigest)
{
    Files files;
    const std::string secret = files.write("secret", kHello);
    ::chmod(secret.c_str(), 0);
    // The folder is made 0700 first so that file can be written into it; only then is it closed to
    // mode 0.
    files.folder("closed", 0700);
    files.write("closed/file", kHello);
    ::chmod((files.root() + "/closed").c_str(), 0);

    std::vector<std::string> args;
    // As root, setpriv starts the child under another uid and gid with no supplementary groups; an
    // ordinary user starts it directly.
    if (::getuid() == 0)
        args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    if (::getuid() == 0 && ::access(args[0].c_str(), X_OK) != 0)
        GTEST_SKIP() << "skipped: no /usr/bin/setpriv (util-linux), so the check cannot run as an ordinary user";
    // The child is this same test binary, found through /proc/self/exe and filtered to the one
    // test.
    args.push_back(fs::read_symlink("/proc/self/exe").string());
    args.push_back("--gtest_filter=FileCheckerAsUser.UnreadableFiles");
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int output[2];
    // O_CLOEXEC keeps both pipe ends out of the child apart from the copies made on descriptors 1
    // and 2.
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    ::setenv("TRELK_FILECHECK_ROOT", files.root().c_str(), 1);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::unsetenv("TRELK_FILECHECK_ROOT");
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    std::string said;
    char buffer[4096];
    // Reads until end of file, retrying on EINTR and stopping at any other error.
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            said.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    ::close(output[0]);
    // Checked only after the pipe is drained and closed, so a failed spawn leaks no descriptor.
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the check as an ordinary user failed: " << said;
    // Exit status 0 alone is not enough, since a child that skipped would also exit 0.
    EXPECT_TRUE(ranOnePassingTest(said)) << "the check as an ordinary user did not run: " << said;
    ::chmod((files.root() + "/closed").c_str(), 0700);
}

} // namespace
