// The inspector package installer with packages made and signed by the test (tar and openssl).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "../../common/tests/TestUserEnvironment.h"
#include "InstallFolderLock.h"
#include "OesisPackage.h"
#include "PackageInstaller.h"
#include "TarArchive.h"
#include "TrelkDownload.h"
#include "trelk/system/UniqueFd.h"
#include "str_helper.h"
#include "support/CapturingErrorLog.h"
#include "support/ScratchFolder.h"

// Passed to posix_spawnp so that tar and openssl run with the test process's own environment.
extern char** environ;

namespace {

namespace fs = boost::filesystem;

// The version file name given to the installer, and read back by the checks.
const char kVersionFile[] = "OesisInspector.ver";

// Spawns args[0], found through PATH, and waits for it. The result is true only when the child
// exits normally with status 0; a spawn failure or a death by signal gives false. argv points into
// the by-value copy args, so that copy must outlive the spawn.
bool run(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Binary read of the whole file; a missing file gives "".
std::string read(const fs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Creates the parent folders first, so any path deep in the scratch tree can be written in one
// call.
void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary) << text;
}

// Uses lstat, so a link reports its own mode, not its target's. Only the permission bits (07777)
// are kept, and 0 means nothing exists at the path.
mode_t modeOf(const fs::path& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A scratch folder holding the sources of packages, the packages and an inspectors folder
// with an installed inspector ("old.so" and version 1.0.0.0).
class Installer : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef TRELK_TEST_SIGNING_KEY
        GTEST_SKIP() << "built without the test signing key";
#else
        ASSERT_TRUE(m_scratch.ok()) << m_scratch.error();
        m_folder = m_root / "home/.TrelkCorp/Inspectors";
        write(m_folder / "old.so", "old");
        write(m_folder / kVersionFile, "1.0.0.0");
        write(m_folder / "kept/rules.dat", "kept");
#endif
    }
    void TearDown() override
    {
        // The hooks are static. Resetting them keeps afterVerification and tarPrograms from
        // leaking into later tests.
        PackageInstaller::TestHooks() = PackageInstaller::Hooks();
    }

    // A source tree with an inspector library, a folder and a link inside.
    fs::path source(const std::string& name)
    {
        const fs::path tree = m_root / "src" / name;
        // The library gets mode 0640, so later mode setting is visible. data/current is a relative
        // link to rules.dat and stays inside the tree.
        write(tree / "OesisInspector_x86_64.so", "library");
        write(tree / "data/rules.dat", "rules");
        ::chmod((tree / "OesisInspector_x86_64.so").c_str(), 0640);
        fs::create_symlink("rules.dat", tree / "data/current");
        return tree;
    }
    // Packs the tree's members (extra tar options before them) into name.
    fs::path pack(const fs::path& tree, const std::string& name, std::vector<std::string> options = {},
                  std::vector<std::string> members = {"."})
    {
        const fs::path package = m_root / name;
        // Builds "tar -C tree -czf package", then the options, then the members. Options such as
        // -P and --transform therefore come before the members they act on.
        std::vector<std::string> args = {"tar", "-C", tree.string(), "-czf", package.string()};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), members.begin(), members.end());
        EXPECT_TRUE(run(args));
        return package;
    }
    // The base64 RSA signature of the file's MD5 digest under the test key.
    std::string sign(const fs::path& package)
    {
#ifdef TRELK_TEST_SIGNING_KEY
        // openssl writes the raw signature beside the package. It is then base64-encoded, the form
        // install takes.
        const fs::path signature = package.string() + ".sig";
        EXPECT_TRUE(run({"openssl", "dgst", "-md5", "-sign", TRELK_TEST_SIGNING_KEY, "-out", signature.string(),
                         package.string()}));
        const std::string bytes = read(signature);
        CString text;
        Base64Encode(bytes.data(), static_cast<int>(bytes.size()), &text);
        return static_cast<const char*>(text);
#else
        return std::string();
#endif
    }
    bool install(const fs::path& package, const std::string& signature, const std::string& version = "4.3.1200.0")
    {
        // Every fixture install targets m_folder, with kVersionFile as the version file name.
        return PackageInstaller::install(package.string(), signature, version, m_folder.string(), kVersionFile);
    }
    // The installed inspector is the old one, and nothing was left beside it.
    void expectOldInspector()
    {
        // Besides the three original entries, nothing may be left in the folder. The two escape
        // targets, one beside the home folder's config folder and one in /tmp, must not exist.
        EXPECT_EQ(read(m_folder / "old.so"), "old");
        EXPECT_EQ(read(m_folder / kVersionFile), "1.0.0.0");
        EXPECT_EQ(read(m_folder / "kept/rules.dat"), "kept");
        EXPECT_FALSE(fs::exists(m_folder / "OesisInspector_x86_64.so"));
        for (fs::directory_iterator it(m_folder), end; it != end; ++it)
            EXPECT_TRUE(it->path().filename() == "old.so" || it->path().filename() == kVersionFile ||
                        it->path().filename() == "kept")
                << it->path();
        EXPECT_FALSE(fs::exists(m_root / "home/.TrelkCorp/evil"));
        EXPECT_FALSE(fs::exists("/tmp/trelk-install-evil"));
    }

    const ScratchFolder m_scratch{"trelk-install"};
    const fs::path m_root{m_scratch.path()};
    fs::path m_folder;
};

TEST_F(Installer, InstallsGoodPackageWithItsModesAndVersion)
{
    ::chmod((m_root / "home/.TrelkCorp").c_str(), 0750);
    const fs::path tree = source("good");
    // tar lists these names with escapes ("\"", "\\", "\n", octal bytes).
    const std::string oddName = "odd \"name\" \\ \n \xc3\xa9";
    write(tree / oddName, "odd");
    // A second name of a file of the package is no link to outside.
    fs::create_hard_link(tree / "OesisInspector_x86_64.so", tree / "data/hard.so");
    // The package name holds spaces and a semicolon. If it ever reached a shell, injected.tgz
    // would be created in the working directory, which the check below rules out.
    const fs::path package = pack(tree, "good package;touch injected.tgz");
    ASSERT_TRUE(install(package, sign(package)));

    EXPECT_EQ(read(m_folder / "OesisInspector_x86_64.so"), "library");
    EXPECT_EQ(read(m_folder / "data/current"), "rules");
    EXPECT_EQ(read(m_folder / oddName), "odd");
    // The hard link must arrive as a second name for the same installed file, not as a separate
    // copy.
    EXPECT_TRUE(fs::equivalent(m_folder / "data/hard.so", m_folder / "OesisInspector_x86_64.so"));
    EXPECT_EQ(read(m_folder / "old.so"), "old"); // files the package lacks stay
    EXPECT_EQ(read(m_folder / kVersionFile), "4.3.1200.0");
    // The parent was set to 0750 before installing; finding 0755 shows the install resets the
    // parent folder's mode.
    EXPECT_EQ(modeOf(m_root / "home/.TrelkCorp"), 0755u);
    EXPECT_FALSE(fs::exists("injected.tgz"));

    // Each selector gives files and folders alike one mode: 0700 for INSPECTOR_MODES_USER and 0755
    // for INSPECTOR_MODES_ROOT.
    struct {
        uint32_t selector;
        mode_t mode;
    } selectors[] = {{INSPECTOR_MODES_USER, 0700}, {INSPECTOR_MODES_ROOT, 0755}};
    for (const auto& s : selectors) {
        PackageInstaller::setFilePermissions(m_folder, s.selector);
        for (const char* name : {"OesisInspector_x86_64.so", "data", "data/rules.dat", kVersionFile})
            EXPECT_EQ(modeOf(m_folder / name), s.mode) << name;
    }
}

TEST_F(Installer, VersionFileFromTheArchiveOrTheCommand)
{
    const fs::path tree = source("versioned");
    // A version file inside the archive wins over the version passed to install.
    write(tree / kVersionFile, "9.9.9.9\n");
    const fs::path versioned = pack(tree, "versioned.tgz");
    ASSERT_TRUE(install(versioned, sign(versioned)));
    EXPECT_EQ(read(m_folder / kVersionFile), "9.9.9.9\n");

    const fs::path plain = pack(source("plain"), "plain.tgz");
    CapturingErrorLog log;
    ASSERT_TRUE(install(plain, sign(plain), "4.3.1"));
    EXPECT_FALSE(fs::exists(m_folder / kVersionFile));
    EXPECT_TRUE(log.contains("Invalid version:, 4.3.1"));

    std::string line;
    EXPECT_FALSE(ReadFirstLine(m_folder.string(), kVersionFile, line));
}

TEST_F(Installer, RefusedPackagesLeaveTheOldInspector)
{
    const fs::path tree = source("evil");
    // evil-only holds the odd members. Each pack call below takes one or a few of them, so each
    // package is refused for a single reason.
    write(m_root / "src/evil-only/evil", "evil");
    fs::create_symlink("/etc/passwd", m_root / "src/evil-only/outside");
    fs::create_symlink("../../x", m_root / "src/evil-only/up");
    ::mkfifo((m_root / "src/evil-only/pipe").c_str(), 0600);
    fs::create_symlink(".", m_root / "src/evil-only/l0");
    fs::create_symlink("l0/..", m_root / "src/evil-only/l1");
    fs::create_symlink("l1/x", m_root / "src/evil-only/v");
    fs::create_symlink("b/..", m_root / "src/evil-only/a");
    fs::create_symlink(".", m_root / "src/evil-only/b");
    // Names that tar lists with escapes: an octal byte, a tab.
    fs::create_symlink(".", m_root / "src/evil-only/\xc3\xa9");
    fs::create_symlink("\xc3\xa9/..", m_root / "src/evil-only/e");
    fs::create_symlink(".", m_root / "src/evil-only/tab\there");
    fs::create_symlink("tab\there/..", m_root / "src/evil-only/t");
    // A plain file named like the folder "kept" that the installed inspector already has.
    write(m_root / "src/evil-only/kept", "a file where the inspector keeps a folder");
    const fs::path evilOnly = m_root / "src/evil-only";

    const fs::path good = pack(tree, "good.tgz");
    const fs::path truncated = m_root / "truncated.tgz";
    // Only the first 200 bytes of a good package. It is signed in its own right, so it passes
    // verification and fails only when expanded.
    write(truncated, read(good).substr(0, 200));

    struct {
        const char* what;
        fs::path package;
        bool signedPackage;
        const char* logged;
    } cases[] = {
        {"bad signature", good, false, "Signature verification fails"},
        {"truncated", truncated, true, "Failed to expand the package"},
        {"parent member", pack(evilOnly, "dotdot.tgz", {"-P", "--transform=s,^evil,../evil,"}, {"evil"}), true,
         "refused member"},
        {"absolute member", pack(evilOnly, "absolute.tgz", {"-P", "--transform=s,^evil,/tmp/trelk-install-evil,"},
                                 {"evil"}), true, "refused member"},
        {"link outside", pack(evilOnly, "link.tgz", {}, {"outside"}), true, "refused member"},
        {"link upwards", pack(evilOnly, "up.tgz", {}, {"up"}), true, "refused member"},
        {"named pipe", pack(evilOnly, "pipe.tgz", {}, {"pipe"}), true, "refused member"},
        // Each link looks inside on paper; followed one through the other they lead outside.
        {"chained links", pack(evilOnly, "chain.tgz", {}, {"l0", "l1", "v"}), true, "refused member"},
        {"link made outside by a later one", pack(evilOnly, "later.tgz", {}, {"a", "b"}), true, "refused member"},
        // Refused on the listing, whose quoted names are read back through their escapes.
        {"octal escapes", pack(evilOnly, "octal.tgz", {}, {"\xc3\xa9", "e"}), true,
         "refused member: lrwxrwxrwx"},
        {"named escapes", pack(evilOnly, "named.tgz", {}, {"tab\there", "t"}), true, "refused member: lrwxrwxrwx"},
        {"a file where a folder is", pack(evilOnly, "kept.tgz", {}, {"kept"}), true, "a folder is in the way: kept"},
        {"text, not an archive", m_root / "src/evil-only/evil", true, "Failed to expand the package"},
    };
    // Its own content: trees packed within one second would otherwise give identical archives.
    const fs::path otherTree = source("other");
    write(otherTree / "other.txt", "other");
    // A valid signature made with the test key, but over other.tgz. The "bad signature" case fails
    // only because the bytes differ.
    const std::string otherSignature = sign(pack(otherTree, "other.tgz"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CapturingErrorLog log;
        // Every case must be refused, must log its own reason, and must leave the folder exactly
        // as the fixture made it.
        EXPECT_FALSE(install(c.package, c.signedPackage ? sign(c.package) : otherSignature));
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        expectOldInspector();
    }
}

TEST_F(Installer, LinksAreVettedBesideTheLinksAlreadyInstalled)
{
    // Each package passes on its own; the second one's links are followed through the first
    // one's once both are in the folder.
    struct Link {
        const char* name;
        const char* target;
    };
    struct {
        const char* what;
        std::vector<Link> first;
        std::vector<Link> second;
        bool secondInstalls;
    } cases[] = {
        {"up through an installed link to the top", {{"s", "."}}, {{"k", "s/s/s/.."}}, false},
        {"to a file beside the folder", {{"s", "."}}, {{"lib", "s/../trelkcorp.conf"}}, false},
        // The first package's link reads inside until the second one's turns it outwards.
        {"an installed link turned outwards", {{"a", "t/.."}}, {{"t", "."}}, false},
        {"through installed links, inside", {{"s", "."}}, {{"k", "s/s/data/rules.dat"}, {"u", "data/../s"}}, true},
        // A link the package replaces counts no more.
        {"an installed link replaced", {{"s", "."}}, {{"s", "data"}, {"k", "s/../OesisInspector_x86_64.so"}}, true},
    };
    // Each case installs into its own folder, so the links of one case never meet another case's.
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = m_root / ("case" + std::to_string(++number)) / "Inspectors";
        // Packs the usual source tree plus the given links, signs it, and installs it into this
        // case's folder. The version file holds the package name, so the last package installed
        // can be read back.
        const auto installWith = [&](const std::vector<Link>& links, const std::string& name) {
            const fs::path tree = source(name);
            write(tree / kVersionFile, name);
            for (const Link& link : links)
                fs::create_symlink(link.target, tree / link.name);
            const fs::path package = pack(tree, name + ".tgz");
            return PackageInstaller::install(package.string(), sign(package), "4.3.1200.0", folder.string(),
                                             kVersionFile);
        };
        ASSERT_TRUE(installWith(c.first, "first" + std::to_string(number)));
        CapturingErrorLog log;
        // In the first case, s -> "." is installed. k -> "s/s/s/.." then resolves through s three
        // times and its ".." leaves the folder, so the second package is refused.
        EXPECT_EQ(installWith(c.second, "second" + std::to_string(number)), c.secondInstalls);
        if (c.secondInstalls) {
            for (const Link& link : c.second)
                EXPECT_EQ(fs::read_symlink(folder / link.name), link.target) << link.name;
            continue;
        }
        // The refusal must be blamed on the combination with links already in the folder, not on
        // the package alone.
        EXPECT_TRUE(log.contains("(with the links already installed)")) << log.text();
        // Nothing of the second package was moved in.
        EXPECT_EQ(read(folder / kVersionFile), "first" + std::to_string(number));
        for (const Link& link : c.second) {
            // A name the first package already installed may remain. Any other link of the second
            // package must be absent; symlink_status checks the link itself, so a dangling link
            // would count too.
            const bool installedBefore =
                std::any_of(c.first.begin(), c.first.end(), [&](const Link& l) { return l.name == link.name; });
            EXPECT_TRUE(installedBefore || !fs::exists(fs::symlink_status(folder / link.name))) << link.name;
        }
    }
}

TEST_F(Installer, PackageSwappedAfterVerificationIsNotInstalled)
{
    const fs::path package = pack(source("good"), "package.tgz");
    const std::string signature = sign(package);
    const fs::path tree = m_root / "src/swapped";
    write(tree / "OesisInspector_x86_64.so", "swapped in");
    const fs::path swapped = pack(tree, "swapped.tgz");

    // The hook replaces the package file after its signature has been checked. The install must
    // still use the bytes it verified, not the file now standing at that path.
    PackageInstaller::TestHooks().afterVerification = [&] { fs::rename(swapped, package); };
    ASSERT_TRUE(install(package, signature));
    EXPECT_EQ(read(m_folder / "OesisInspector_x86_64.so"), "library"); // the verified bytes
}

TEST_F(Installer, RefusesBeforeUnpacking)
{
    const fs::path package = pack(source("good"), "good.tgz");
    const std::string signature = sign(package);
    const fs::path huge = m_root / "huge.tgz";
    // An empty file grown to one byte past MAX_DOWNLOAD_SIZE, which must be refused before any
    // copy is made.
    write(huge, "");
    fs::resize_file(huge, MAX_DOWNLOAD_SIZE + 1); // sparse: nothing is written
    struct {
        const char* what;
        std::string package;
        std::string signature;
        std::vector<std::string> tars;
        const char* logged;
    } cases[] = {
        {"no package", (m_root / "none.tgz").string(), signature, {}, "Not a valid file or signature"},
        {"no signature", package.string(), "", {}, "Not a valid file or signature"},
        {"a folder", m_root.string() + "/src", signature, {}, "Could not read the package"},
        // A pseudo-file states no size and yields without end; a file past the download cap
        // is not copied either.
        {"pseudo-file", "/proc/self/pagemap", signature, {}, "Could not read the package"},
        {"over the cap", huge.string(), signature, {}, "Could not read the package"},
        {"no tar", package.string(), signature, {"/nonexistent/tar"}, "Could not get tar util path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only "no tar" overrides the tar list. It is the last case, since the override stays in
        // place for the rest of the loop.
        if (!c.tars.empty())
            PackageInstaller::TestHooks().tarPrograms = c.tars;
        CapturingErrorLog log;
        EXPECT_FALSE(install(c.package, c.signature));
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        expectOldInspector();
    }

    // The first tar that exists is used.
    PackageInstaller::TestHooks().tarPrograms = {"/nonexistent/tar", "/usr/bin/tar"};
    // The nonexistent first entry is skipped and /usr/bin/tar is used, so the install succeeds.
    EXPECT_TRUE(install(package, signature));
}

TEST_F(Installer, ModesAreNeverSetThroughLinks)
{
    const fs::path outside = m_root / "outside";
    write(outside, "root only");
    ::chmod(outside.c_str(), 0600);
    // A link inside the folder to a 0600 file outside it.
    fs::create_symlink(outside, m_folder / "link");
    // Setting modes must act on the folder's own entries only. The outside file keeps 0600, while
    // old.so becomes 0755.
    PackageInstaller::setFilePermissions(m_folder, INSPECTOR_MODES_ROOT);
    EXPECT_EQ(modeOf(outside), 0600u);
    EXPECT_EQ(modeOf(m_folder / "old.so"), 0755u);
}

TEST_F(Installer, TarRunsWithNothingOfTheCallersEnvironment)
{
    // A gzip planted first in the PATH of whoever started the daemon.
    const fs::path planted = m_root / "bin/gzip";
    // The planted gzip creates planted-ran and fails. If tar looked up programs through the
    // caller's PATH, the install would fail and the marker would exist.
    write(planted, "#!/bin/sh\ntouch " + (m_root / "planted-ran").string() + "\nexit 1\n");
    ::chmod(planted.c_str(), 0755);
    const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
    const fs::path package = pack(source("good"), "good.tgz");
    const std::string signature = sign(package);

    struct {
        const char* name;
        std::string value;
    } variables[] = {
        {"PATH", (m_root / "bin").string() + ":" + path},
        {"GZIP", "-S .evil"},  // gzip's options from its environment
        {"TAR_OPTIONS", "--to-stdout"},
    };
    for (const auto& v : variables) {
        SCOPED_TRACE(v.name);
        // The library is removed first, so each round's read proves a fresh extraction.
        fs::remove(m_folder / "OesisInspector_x86_64.so");
        // Each variable is saved and restored, so it is tested alone and later tests see the
        // environment unchanged.
        const char* previous = ::getenv(v.name);
        const std::string saved = previous ? previous : "";
        ::setenv(v.name, v.value.c_str(), 1);
        const bool installed = install(package, signature);
        if (previous)
            ::setenv(v.name, saved.c_str(), 1);
        else
            ::unsetenv(v.name);
        EXPECT_TRUE(installed);
        EXPECT_FALSE(fs::exists(m_root / "planted-ran"));
        // With TAR_OPTIONS=--to-stdout obeyed, files would go to stdout instead of the folder. The
        // library being in place shows the option was ignored.
        EXPECT_EQ(read(m_folder / "OesisInspector_x86_64.so"), "library");
    }
}

TEST_F(Installer, CreatesTheFolderAndItsParents)
{
    const fs::path package = pack(source("good"), "good.tgz");
    const fs::path folder = m_root / "fresh/.TrelkCorp/Inspectors";
    // The folder and its parents do not exist yet; expandTarArchive creates them, giving the
    // folder mode 0755.
    ASSERT_TRUE(PackageInstaller::expandTarArchive(package.string(), folder.string()));
    EXPECT_EQ(read(folder / "OesisInspector_x86_64.so"), "library");
    EXPECT_EQ(modeOf(folder) & 0777, 0755u);
}

TEST(InstallFolderLock, OneTurnAtATime)
{
    const ScratchFolder scratch("trelk-turn");
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    const fs::path root = scratch.path();
    // The lock file sits in the folder's parent as "Inspectors.lock", and Acquire creates that
    // parent.
    const std::string folder = (root / "fresh/Inspectors").string(); // its parent is made
    using std::chrono::milliseconds;

    InstallFolderLock first;
    // A zero timeout tries once. The trailing slash maps to the same lock file as the bare folder
    // path below.
    ASSERT_EQ(first.Acquire(folder + "/", milliseconds(0)), InstallFolderLock::Outcome::HELD);
    EXPECT_EQ(modeOf(root / "fresh/Inspectors.lock"), 0600u);
    {
        // Another open file of the lock excludes as another process does.
        InstallFolderLock second;
        const auto start = std::chrono::steady_clock::now();
        // A held lock answers BUSY, and only after waiting the whole 30 ms.
        EXPECT_EQ(second.Acquire(folder, milliseconds(30)), InstallFolderLock::Outcome::BUSY);
        EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(30));
    }
    // Assigning a fresh lock releases the first one's hold, so the next Acquire succeeds at once.
    first = InstallFolderLock();
    InstallFolderLock next;
    EXPECT_EQ(next.Acquire(folder, milliseconds(0)), InstallFolderLock::Outcome::HELD);

    // Whatever else stands at the lock's place is neither followed nor waited on.
    write(root / "target", "untouched");
    struct {
        const char* what;
        std::function<void(const fs::path&)> plant;
    } cases[] = {
        {"link to a file", [&](const fs::path& at) { fs::create_symlink(root / "target", at); }},
        {"dangling link", [&](const fs::path& at) { fs::create_symlink(root / "made-through-link", at); }},
        {"named pipe", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }},
        {"folder", [](const fs::path& at) { fs::create_directory(at); }},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folderOf = root / ("case" + std::to_string(++number)) / "Inspectors";
        fs::create_directories(folderOf.parent_path());
        // Whatever is planted at the lock path, whether a link, a pipe or a folder, must make
        // Acquire answer FAILED rather than HELD or BUSY.
        c.plant(InstallFolderLock::PathFor(folderOf.string()));
        InstallFolderLock lock;
        EXPECT_EQ(lock.Acquire(folderOf.string(), milliseconds(0)), InstallFolderLock::Outcome::FAILED);
    }
    // Neither link was followed: the target is unchanged, and nothing was created through the
    // dangling link.
    EXPECT_EQ(read(root / "target"), "untouched");
    EXPECT_FALSE(fs::exists(root / "made-through-link"));
    InstallFolderLock none;
    // Acquire on "/" answers FAILED.
    EXPECT_EQ(none.Acquire("/", milliseconds(0)), InstallFolderLock::Outcome::FAILED);
}

TEST(TarArchive, MemberRules)
{
    // Type letters as tar lists them: '-' file, 'd' folder, 'l' symbolic link, 'h' hard link, 'c'
    // and 'b' devices, 'p' pipe, 'V' volume label. Only the first four are ever accepted.
    struct {
        char type;
        const char* name;
        const char* target;
        bool safe;
    } cases[] = {
        {'-', "./lib.so", "", true},
        {'d', "./", "", true},
        {'d', "a/b/", "", true},
        {'-', "/etc/passwd", "", false},
        {'-', "../x", "", false},
        {'-', "a/../../x", "", false},
        {'-', "a/..", "", false},
        {'-', "", "", false},
        {'l', "a/b/link", "../c", true},
        {'l', "a/link", "../c", true},
        {'l', "link", "../c", false},
        {'l', "a/link", "../../c", false},
        {'l', "link", "/etc/passwd", false},
        {'l', "link", "", false},
        {'h', "x", "a/lib.so", true},
        {'h', "x", "/etc/passwd", false},
        {'h', "x", "../y", false},
        {'c', "dev", "", false},
        {'b', "dev", "", false},
        {'p', "pipe", "", false},
        {'V', "label", "", false},
    };
    // A symbolic link's target resolves from the link's own folder: "a/link" -> "../c" gives "c"
    // inside, while "link" -> "../c" leaves. A hard link's target is an archive name resolved from
    // the top, so "../y" is refused.
    for (const auto& c : cases) {
        // A fresh Links per case, so each member is judged alone.
        TarArchive::Links links;
        EXPECT_EQ(TarArchive::IsSafeMember(c.type, c.name, c.target, links), c.safe) << c.type << " " << c.name;
    }

    // Links are followed through the links listed before them, as the extracted tree will.
    struct {
        char type;
        const char* name;
        const char* target;
        bool safe;
    } chain[] = {
        {'l', "l0", ".", true},
        {'l', "l1", "l0/..", false},     // l0 is the top itself: its ".." is outside
        {'l', "d/up", "../l0/d", true},
        {'-', "l0/file", "", false},      // written through a link
        {'h', "hard", "l0/file", false},  // linked through a link
        {'h', "hard", "l0", false},       // another name for a link, seen from elsewhere
        {'l', "self", "self/x", true},    // only the whole list shows the loop
    };
    // One Links shared by the whole chain. Each accepted link is recorded, and later members are
    // resolved through it, so l0's "." makes l1's "l0/.." point outside.
    TarArchive::Links links;
    for (const auto& c : chain)
        EXPECT_EQ(TarArchive::IsSafeMember(c.type, c.name, c.target, links), c.safe) << c.type << " " << c.name;
    // Once self is recorded, resolving "self/x" passes through self again with no end, and
    // LinkStaysInside answers false.
    EXPECT_FALSE(TarArchive::LinkStaysInside("self", "self/x", links));
}

TEST(TarArchive, FollowsNoMoreLinksThanTheKernel)
{
    // Chains of links l1 ... lN at the top, the last naming the top itself, each naming the
    // next once ("l1 -> l2") or twice ("l1 -> l2/l2": the kernel follows l2 twice, so the links
    // taken double at each step, 2^N - 1 for l1). The kernel follows at most 40 links in one
    // lookup; what it refuses with ELOOP once extracted is refused, and soon.
    const ScratchFolder scratch("trelk-chain");
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    const fs::path root = scratch.path();
    struct {
        int links;
        bool twice;
        bool safe;
    } cases[] = {
        {40, false, true}, {41, false, false}, // 40 and 41 links
        {5, true, true},   {6, true, false},   // 31 and 63 links
        {19, true, false}, {41, true, false},  // 2^19 - 1 and 2^41 - 1 links
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.links) + (c.twice ? " links, each naming the next twice" : " links");
        SCOPED_TRACE(what);
        const fs::path tree = root / what;
        fs::create_directories(tree);
        // The links are built from the last one backwards. For 6 links named twice, l1 takes 2^6 -
        // 1 = 63 link steps, over 40; for 5 it takes 31, which passes.
        fs::create_symlink(".", tree / ("l" + std::to_string(c.links)));
        for (int i = c.links - 1; i >= 1; --i) {
            const std::string next = "l" + std::to_string(i + 1);
            fs::create_symlink(c.twice ? next + "/" + next : next, tree / ("l" + std::to_string(i)));
        }
        struct stat info;
        // The running kernel's stat must agree with the table, so the table's limit matches what
        // actually happens on disk.
        const bool kernelFollows = ::stat((tree / "l1").c_str(), &info) == 0;
        EXPECT_EQ(kernelFollows, c.safe) << std::strerror(errno);

        const fs::path archive = root / (what + ".tar");
        ASSERT_TRUE(run({"tar", "-C", tree.string(), "-cf", archive.string(), "."}));
        UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        std::string reason;
        // Vet reads the archive's listing through /bin/tar on the open descriptor. It must refuse
        // exactly what the kernel refused, including the 2^41 - 1 chain without walking every
        // step.
        EXPECT_EQ(TarArchive("/bin/tar", fd.get()).Vet(reason), c.safe) << reason;
    }
}

TEST(PackageInstaller, WritesOnlyFourNumberVersions)
{
    const ScratchFolder scratch("trelk-version");
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    const fs::path root = scratch.path();
    struct {
        const char* version;
        bool written;
    } cases[] = {{"4.3.1200.0", true}, {"1,2,3,4", true}, {"4.3.1", false}, {"1.2.3.65536", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const fs::path file = root / "v";
        fs::remove(file);
        EXPECT_EQ(PackageInstaller::WriteMetadataToFile(c.version, file.string()), c.written);
        EXPECT_EQ(fs::exists(file), c.written);
        if (c.written) {
            EXPECT_EQ(read(file), c.version);
        }
    }
    // The parent folder is not created, so the write fails.
    EXPECT_FALSE(PackageInstaller::WriteMetadataToFile("4.3.1200.0", (root / "none/v").string()));

    struct {
        const char* content;
        bool found;
        const char* line;
    } lines[] = {{"4.3.1200.0\n", true, "4.3.1200.0"}, {"4.3.1200.0", true, "4.3.1200.0"},
                 {"4.3\r\nnext\n", true, "4.3\r"},      {"", false, ""},
                 {"\n4.3.1200.0\n", false, ""}};
    for (const auto& l : lines) {
        write(root / "ver", l.content);
        std::string line;
        EXPECT_EQ(ReadFirstLine(root.string(), "ver", line), l.found) << l.content;
        if (l.found) {
            EXPECT_EQ(line, l.line);
        }
    }
    std::string line;
    EXPECT_FALSE(ReadFirstLine(root.string(), "missing", line));

    // Neither a named pipe (which would block), a link, nor an endless device is read.
    write(root / "good", "4.3.1200.0\n");
    ::mkfifo((root / "fifo").c_str(), 0600);
    fs::create_symlink(root / "good", root / "link");
    fs::create_symlink("/dev/zero", root / "zero");
    // Each is refused: a pipe would block, a link is not followed even to a good file, and
    // /dev/zero never ends.
    for (const char* name : {"fifo", "link", "zero"})
        EXPECT_FALSE(ReadFirstLine(root.string(), name, line)) << name;
}

TEST(PackageInstaller, UserInspectorsFolder)
{
    struct {
        bool hasVariable;
        const char* variable;
        bool hasEntry;
        const char* entry;
        const char* folder;
    } cases[] = {
        {true, "/home/u", true, "/home/p", "/home/u/.TrelkCorp/Inspectors"},
        {true, "", true, "/home/p", "/.TrelkCorp/Inspectors"}, // an empty HOME counts
        {false, "", true, "/home/p", "/home/p/.TrelkCorp/Inspectors"},
        {false, "", true, "", ""},
        {false, "", false, "", ""},
    };
    for (const auto& c : cases) {
        TestUserEnvironment home;
        home.hasHomeVariable = c.hasVariable;
        home.homeVariable = c.variable;
        home.hasPasswordHome = c.hasEntry;
        home.passwordHome = c.entry;
        // SSetUserEnvironment returns the environment it replaces, and that environment is
        // restored after each case.
        UUserEnvironment* previous = SSetUserEnvironment(&home);
        EXPECT_EQ(GetUserInspectorsFolder(), c.folder);
        SSetUserEnvironment(previous);
    }
}

} // namespace
