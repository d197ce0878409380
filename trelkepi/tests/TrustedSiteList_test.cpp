// The trusted-site list against its file in a scratch home folder, with a fixed clock.
#include "trelk/TrustedSiteList.h"

#include "TestUserEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/wait.h>
#include <utime.h>

using trelk::sl::TrustedSiteList;

namespace {

// Every file the list writes starts with this declaration.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
// The fixed clock's time in seconds; session ages are measured against it.
const long kNow = 1700000000;

// Each test gets a scratch home with the clock fixed at kNow and the list's folder made
// owner-only.
class TrustedSiteListTest : public ScratchHomeTest
{
protected:
    void SetUp() override
    {
        ScratchHomeTest::SetUp();
        env.fixedClock = true;
        env.now.tv_sec = kNow;
        ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
    }

    std::string ListPath() const { return Folder() + "/trusted_sites.xml"; }

    // One session record as it appears in the file. The values go in unchanged, so callers pass
    // already escaped text.
    static std::string Session(const std::string& site, const std::string& key, const std::string& created)
    {
        return "<session><site>" + site + "</site><sessionid>" + key + "</sessionid><created>" + created +
               "</created></session>";
    }
};

TEST_F(TrustedSiteListTest, FirstAdditionWritesDeclarationVersionAndSiteWithOwnerOnlyMode)
{
    // Building the list reads only; the file appears with the first change.
    TrustedSiteList list(ListPath().c_str());
    EXPECT_FALSE(Exists(ListPath())) << "nothing is written at start-up";
    list.AddSite("https://gw.example.com");
    EXPECT_EQ(ReadFile(ListPath()), std::string(kDeclaration) +
                                        "<version>1.0</version><sites><site>https://gw.example.com</site></sites>");
    // The first write leaves the file readable and writable by its owner only.
    EXPECT_EQ(ModeOf(ListPath()), 0600u);

    // "&", "<" and ">" in the site are escaped in the file, and the session's creation time is the
    // clock's kNow. The sessions section is written after the sites.
    list.AddSession("https://b&<c>.example", "ABCD1234");
    EXPECT_EQ(ReadFile(ListPath()),
              std::string(kDeclaration) +
                  "<version>1.0</version><sites><site>https://gw.example.com</site></sites><sessions>" +
                  Session("https://b&amp;&lt;c&gt;.example", "ABCD1234", std::to_string(kNow)) + "</sessions>");

    // What was written reads back as the same list.
    TrustedSiteList again(ListPath().c_str());
    EXPECT_TRUE(again.IsSiteTrusted("https://gw.example.com"));
    EXPECT_TRUE(again.IsSessionTrusted("https://b&<c>.example", "ABCD1234"));
}

// Sites and keys are compared ignoring case. A trailing slash makes a different site, a site under
// <sites> is trusted with any key including an empty one, and a session trusts only its own site
// and key pair.
TEST_F(TrustedSiteListTest, ComparesSitesAndSessionKeysWithoutRegardToCase)
{
    TrustedSiteList list(ListPath().c_str());
    list.AddSite("https://Always.example");
    list.AddSession("https://session.example", "abcd1234");
    const std::string written = ReadFile(ListPath());

    struct Case {
        const char* site;
        const char* key;
        bool trusted;
    } cases[] = {
        {"HTTPS://ALWAYS.EXAMPLE", "anything", true},
        {"https://always.example", "", true},
        {"https://always.example/", "x", false},
        {"https://SESSION.example", "ABCD1234", true},
        {"https://session.example", "abcd1235", false},
        {"https://other.example", "abcd1234", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.IsTrusted(c.site, c.key), c.trusted) << c.site << " " << c.key;
    EXPECT_FALSE(list.IsSiteTrusted("https://session.example")) << "a session does not make a site trusted";

    // Already listed in another case: nothing is written.
    list.AddSite("HTTPS://always.EXAMPLE");
    list.AddSession("https://session.EXAMPLE", "ABCD1234");
    // An unchanged file shows that case-only duplicates caused no rewrite.
    EXPECT_EQ(ReadFile(ListPath()), written);
    // Another key for the same site is a second record.
    list.AddSession("https://session.example", "99999999");
    EXPECT_TRUE(list.IsSessionTrusted("https://session.example", "99999999"));
    EXPECT_TRUE(list.IsSessionTrusted("https://session.example", "abcd1234"));
}

// A record 259200 s (three days) old is still kept, as is one with a creation time ahead of the
// clock. A record with no <created> element causes no rewrite either.
TEST_F(TrustedSiteListTest, StartUpWithoutExpiredSessionLeavesFileUntouched)
{
    const std::string content = std::string(kDeclaration) + "<version>1.0</version><sessions>" +
                                Session("a", "k1", std::to_string(kNow - 259200)) +
                                "<session><site>b</site><sessionid>k2</sessionid></session>" +
                                Session("c", "k3", std::to_string(kNow + 3600)) + "</sessions>";
    WriteFile(ListPath(), content);
    // An old modification time makes any rewrite at start-up show up in the check below.
    struct utimbuf old = {1000, 1000};
    ASSERT_EQ(utime(ListPath().c_str(), &old), 0);

    TrustedSiteList list(ListPath().c_str());
    EXPECT_EQ(ReadFile(ListPath()), content);
    struct stat status;
    ASSERT_EQ(stat(ListPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, 1000);
    EXPECT_TRUE(list.IsSessionTrusted("a", "k1"));
    EXPECT_TRUE(list.IsSessionTrusted("c", "k3"));
}

// kNow - 259201 is one second past the limit and goes, while kNow - 259200 stays. A creation time
// that is not a number goes, a far negative time goes and a future one stays. The rewrite puts the
// sites before the sessions whatever the input order.
TEST_F(TrustedSiteListTest, StartUpPurgesExpiredSessionsAndThoseWithoutTime)
{
    WriteFile(ListPath(), std::string(kDeclaration) + "<version>1.0</version><sessions>" +
                              Session("old", "k0", std::to_string(kNow - 259201)) +
                              Session("edge", "k1", std::to_string(kNow - 259200)) +
                              Session("bad", "k2", "yesterday") +
                              Session("future", "k3", std::to_string(kNow + 10)) +
                              Session("ancient", "k4", "-9223372036854775807") +
                              "</sessions><sites><site>s</site></sites>");

    TrustedSiteList list(ListPath().c_str());
    EXPECT_EQ(ReadFile(ListPath()), std::string(kDeclaration) +
                                        "<version>1.0</version><sites><site>s</site></sites><sessions>" +
                                        Session("edge", "k1", std::to_string(kNow - 259200)) +
                                        Session("future", "k3", std::to_string(kNow + 10)) + "</sessions>");
    EXPECT_FALSE(list.IsSessionTrusted("old", "k0"));
    EXPECT_FALSE(list.IsSessionTrusted("bad", "k2"));
}

// An unreadable file gives an empty list and stays where it is until the first write. That write
// moves it to ".bak", and later writes leave the backup alone.
TEST_F(TrustedSiteListTest, MalformedFileIsKeptAsBackupAtTheFirstWrite)
{
    const std::string broken = "<sites><site>https://kept.example</sites>";
    WriteFile(ListPath(), broken);
    TrustedSiteList list(ListPath().c_str());
    EXPECT_FALSE(list.IsSiteTrusted("https://kept.example"));
    EXPECT_FALSE(Exists(ListPath() + ".bak")) << "nothing moves before a write";

    list.AddSite("https://new.example");
    EXPECT_EQ(ReadFile(ListPath() + ".bak"), broken);
    EXPECT_EQ(ReadFile(ListPath()), std::string(kDeclaration) +
                                        "<version>1.0</version><sites><site>https://new.example</site></sites>");
    list.AddSite("https://second.example");
    EXPECT_EQ(ReadFile(ListPath() + ".bak"), broken) << "the backup is made once";
}

// Elements nested deeper than the bound are refused as an unreadable file is, before the
// reader's recursion meets them; the depth is the reader's, whatever hides tags from a plain
// scan (quoted values) or shows tags that are none (comments, CDATA). Up to the bound a file
// is read as any XML is, elements beneath the list's own included.
TEST_F(TrustedSiteListTest, NestingIsRefusedOnlyBeyondTheBound)
{
    // levels elements, each opened with `tag`, nested in each other.
    const auto nested = [](size_t levels, const std::string& tag) {
        // Opens levels elements with tag and closes them all with "</a>"; nested(2, "<a>") gives
        // "<a><a></a></a>". tag may carry attributes but must open an "a" element.
        std::string text;
        for (size_t i = 0; i < levels; ++i)
            text += tag;
        for (size_t i = 0; i < levels; ++i)
            text += "</a>";
        return text;
    };
    // The cases below sit exactly at the bound and one past it.
    const size_t bound = TrustedSiteList::kMaxNesting;
    std::string deep;
    // 150000 unclosed "<a>" tags are 450000 characters. The ASSERT keeps this under the size cap,
    // so the refusal comes from the depth alone.
    for (int i = 0; i < 150000; ++i)
        deep += "<a>";
    ASSERT_LT(deep.size(), TrustedSiteList::kFileSizeLimit);
    const std::string listed = "<sites><site>listed</site></sites>";
    struct Case {
        const char* name;
        std::string content;
        const char* site;  // a site listed in it
        bool readable;
    } cases[] = {
        {"the list's own depth", std::string(kDeclaration) + "<sessions>" + Session("s", "k", std::to_string(kNow)) +
                                     "</sessions>" + listed,
         "listed", true},
        {"tags inside a comment and CDATA", "<sites><!-- <a><b><c><d> --><site><![CDATA[<a><b><c><d>]]></site></sites>",
         "<a><b><c><d>", true},
        {"one element more under <site>",
         listed + "<sessions>" + Session("s<note>by hand</note>", "k", std::to_string(kNow)) + "</sessions>", "listed",
         true},
        {"levels up to the bound", listed + nested(bound, "<a>"), "listed", true},
        {"one level more than the bound", listed + nested(bound + 1, "<a>"), "listed", false},
        {"one level more behind quoted \"/>\"", "<sites a=\"/>\"><site b='/>'>listed</site></sites>" +
                                                    nested(bound + 1, "<a c=\"/>\" d='/>'>"),
         "listed", false},
        {"150000 levels", listed + deep, "listed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder so no earlier backup is left behind.
        ASSERT_EQ(std::system(("rm -f '" + Folder() + "'/*").c_str()), 0);
        WriteFile(ListPath(), c.content);
        TrustedSiteList list(ListPath().c_str());
        EXPECT_EQ(list.IsSiteTrusted(c.site), c.readable);
        // A readable file is rewritten with no backup; a refused one is kept as ".bak" and
        // replaced by a fresh list.
        list.AddSite("https://new.example");
        if (c.readable) {
            EXPECT_FALSE(Exists(ListPath() + ".bak"));
        } else {
            EXPECT_EQ(ReadFile(ListPath() + ".bak"), c.content);
            EXPECT_EQ(ReadFile(ListPath()), std::string(kDeclaration) +
                                                "<version>1.0</version><sites><site>https://new.example</site></sites>");
        }
    }
}

// What someone may put in the list's place is not followed, waited on or read without end:
// the list starts empty, and the first write puts a regular file there, keeping a regular
// file that was refused as ".bak" and leaving whatever a link led to alone.
TEST_F(TrustedSiteListTest, RefusesWhatIsNoSmallOwnRegularFile)
{
    const std::string listed = std::string(kDeclaration) + "<sites><site>https://listed.example</site></sites>";
    // Well-formed XML padded past kFileSizeLimit by a comment, so only its size can cause the
    // refusal.
    const std::string oversized =
        listed + "<!--" + std::string(TrustedSiteList::kFileSizeLimit, ' ') + "-->";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> plant;
        // The named pipe and the two symbolic links are expected to leave no backup, while the
        // hard-linked file and the oversized one are kept.
        const std::string* backup;  // the content kept as ".bak", or none
    } cases[] = {
        {"named pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, nullptr},
        {"link to /dev/zero", [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
         nullptr},
        {"link to a listed file",
         [&](const std::string& path) {
             WriteFile(path + ".target", listed);
             ASSERT_EQ(symlink((path + ".target").c_str(), path.c_str()), 0);
         },
         nullptr},
        {"second hard link",
         [&](const std::string& path) {
             WriteFile(path + ".target", listed);
             ASSERT_EQ(link((path + ".target").c_str(), path.c_str()), 0);
         },
         &listed},
        {"over the size cap", [&](const std::string& path) { WriteFile(path, oversized); }, &oversized},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(("rm -f '" + Folder() + "'/*").c_str()), 0);
        c.plant(ListPath());
        TrustedSiteList list(ListPath().c_str());
        EXPECT_FALSE(list.IsSiteTrusted("https://listed.example"));

        list.AddSite("https://new.example");
        struct stat status;
        // lstat looks at the path itself, so a symbolic link still in place would fail the S_ISREG
        // check.
        ASSERT_EQ(lstat(ListPath().c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(ReadFile(ListPath()), std::string(kDeclaration) +
                                            "<version>1.0</version><sites><site>https://new.example</site></sites>");
        if (c.backup) {
            EXPECT_EQ(ReadFile(ListPath() + ".bak"), *c.backup);
        } else {
            EXPECT_FALSE(Exists(ListPath() + ".bak"));
        }
        // When a target file was planted, its content must be the same after the write.
        if (Exists(ListPath() + ".target")) {
            EXPECT_EQ(ReadFile(ListPath() + ".target"), listed);
        }
    }
}

// The write fails for an ordinary user in a folder that is not theirs: the old file stays
// whole, no temporary file is left, and the answer still holds in memory.
TEST_F(TrustedSiteListTest, FailedWriteLeavesOldFileWhole)
{
    // The folder is made read-only and the file left world-readable, so an ordinary user can read
    // the list but cannot create or rename anything in the folder.
    const std::string content = std::string(kDeclaration) + "<version>1.0</version><sites><site>a</site></sites>";
    WriteFile(ListPath(), content);
    ASSERT_EQ(chmod(ListPath().c_str(), 0644), 0);
    ASSERT_EQ(chmod(home.c_str(), 0755), 0);
    ASSERT_EQ(chmod(Folder().c_str(), 0555), 0);

    // The write runs in a child process so that dropping to the NOBODY user does not affect the
    // test process.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Under root the child switches to NOBODY, since root could write to the folder anyway.
        // Exit code 10 marks a failed switch.
        if (geteuid() == 0 && setresuid(TestUserEnvironment::NOBODY, TestUserEnvironment::NOBODY,
                                        TestUserEnvironment::NOBODY) != 0)
            _exit(10);
        TrustedSiteList list(ListPath().c_str());
        list.AddSite("b");
        // 11 means the added site was not trusted in memory after the failed write.
        _exit(list.IsSiteTrusted("b") ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(ListPath()), content);
    // Write permission is restored before the folder is listed and cleaned up.
    chmod(Folder().c_str(), 0700);
    std::string listing = "ls -A '" + Folder() + "' | wc -l";
    FILE* ls = popen(listing.c_str(), "r");
    int entries = -1;
    ASSERT_EQ(fscanf(ls, "%d", &entries), 1);
    pclose(ls);
    // One entry, the list itself: the failed write left no temporary file or backup.
    EXPECT_EQ(entries, 1);
}

// The first call builds the list from the folder and name. A later call returns the same object
// whatever it passes, so the write lands at the first path.
TEST_F(TrustedSiteListTest, InstanceIsBuiltOnceFromFolderAndName)
{
    auto first = TrustedSiteList::Instance(Folder().c_str(), "trusted_sites.xml");
    first->AddSite("https://instance.example");
    auto second = TrustedSiteList::Instance(nullptr, "ignored.xml");
    EXPECT_EQ(first.get(), second.get());
    EXPECT_TRUE(Exists(ListPath()));
}

}  // namespace
