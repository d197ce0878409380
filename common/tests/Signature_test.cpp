/*
 * Tests CSignature's file and descriptor digests, its RSA check of a signed MD5 file digest, its
 * recovery of the signed DigestInfo, and its HMAC-MD5 under the built-in client-data key.
 * Reference values come from OpenSSL's EVP calls made in-process and from the openssl command-line
 * tool, started through posix_spawnp by run, which captures its output. Each SignatureTest case
 * gets a fresh fixture and so its own ScratchFolder, which SetUp requires to be usable. Cases that
 * need the private key compile only when TRELK_TEST_SIGNING_KEY is defined and are skipped
 * otherwise; a default-constructed CSignature is expected to accept signatures made with that key.
 */
#include "BuiltInKeys.h"
#include "CSignature.h"
#include "str_helper.h"
#include "support/CapturingErrorLog.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The spawned program is handed this process's environment.
extern char** environ;

namespace
{

std::string hex(const unsigned char* p, size_t n)
{
    return std::string(SHexDump(reinterpret_cast<const char*>(p), int(n), 0));
}

// If the file cannot be opened, no characters are inserted and the result is an empty string.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// An ASSERT failure inside a void helper only returns from this helper; the calling test keeps
// running.
void writeFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    ASSERT_TRUE(out.good()) << path;
}

// Bits 13 to 20 of the product become the byte; with seed 1, i = 1 gives (2654435761 + 1) >> 13 =
// 324027, whose low byte is 187.
std::string pattern(size_t n, unsigned seed = 1)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 2654435761u + seed) >> 13);
    return s;
}

// Runs a program with its standard output in *out; true when it exits with 0.
bool run(const std::vector<std::string>& args, std::string* out = nullptr)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    // The child's standard output becomes the pipe's write end, it closes its own copy of the read
    // end, and stderr goes to /dev/null so that tool messages do not mix into the output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end before reading, otherwise read would never see end of
    // file.
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    // All output is drained before waitpid, so a child that writes more than the pipe holds cannot
    // block. If the spawn failed, no writer remains and the first read returns 0.
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        text.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid)
        return false;
    // *out is set only after a successful wait.
    if (out)
        *out = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class SignatureTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.ok()) << m_folder.error(); }

    std::string path(const char* name) const { return m_folder.file(name); }

    // Base64 (with openssl's line breaks) of the RSA signature of the file's MD5 digest.
    std::string sign(const std::string& file, const std::string& key, const char* digest = "-md5")
    {
        // The raw signature is written next to the file, and a second openssl run turns it into
        // base64 with the tool's line breaks still in it.
        const std::string sig = file + ".sig";
        std::string text;
        EXPECT_TRUE(run({"openssl", "dgst", digest, "-sign", key, "-out", sig, file}));
        EXPECT_TRUE(run({"openssl", "base64", "-in", sig}, &text));
        return text;
    }

    // A fresh fixture per test means a fresh folder, which the ScratchFolder tests show is removed
    // when the fixture is destroyed.
    const ScratchFolder m_folder{"signature_test"};
};

// An unknown name makes the digest lookup fail, so EVP_Digest fails and the EXPECT records it.
std::string evpDigest(const char* name, const std::string& data)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), d, &n, EVP_get_digestbyname(name), nullptr));
    return hex(d, n);
}

// Failures come back as the text "failed", so they compare like any other result.
std::string fileDigest(const char* name, const std::string& path)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    if (!CSignature::GetFileDigest(name, path, d, &n))
        return "failed";
    return hex(d, n);
}

} // namespace

// Sizes around the read block and a file of several MiB are digested completely.
TEST_F(SignatureTest, FileDigestCoversEveryByte)
{
    // Pairs straddle 2048 and 65536 bytes, and 5 << 20 is 5242880 bytes plus 3; seeding with the
    // size gives each file different contents.
    for (size_t size : {size_t(0), size_t(1), size_t(2048), size_t(2049), size_t(65536), size_t(65537),
                        size_t(5 << 20) + 3})
    {
        const std::string data = pattern(size, unsigned(size));
        writeFile(path("f"), data);
        EXPECT_EQ(evpDigest("md5", data), fileDigest("md5", path("f"))) << size;
        EXPECT_EQ(evpDigest("sha256", data), fileDigest("sha256", path("f"))) << size;
    }
}

TEST_F(SignatureTest, FileDigestFailsWithoutDigestOrReadableFile)
{
    writeFile(path("f"), "data");
    EXPECT_EQ("failed", fileDigest("no-such-digest", path("f")));
    EXPECT_EQ("failed", fileDigest("md5", path("missing")));
    EXPECT_EQ("failed", fileDigest("md5", m_folder.path())); // opens, but every read fails
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    // A null digest name and descriptor -1 must both be refused.
    EXPECT_FALSE(CSignature::GetFileDigest(nullptr, path("f"), d, &n));
    EXPECT_FALSE(CSignature::GetFileDigest("md5", -1, d, &n));
}

TEST_F(SignatureTest, DescriptorDigestReadsFromStartAndKeepsOffset)
{
    const std::string data = pattern(70000);
    writeFile(path("f"), data);
    const int fd = open(path("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The offset is moved to 100 first: if the digest started at the current offset, it would
    // leave out the first 100 bytes.
    ASSERT_EQ(100, lseek(fd, 100, SEEK_SET));
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    ASSERT_TRUE(CSignature::GetFileDigest("md5", fd, d, &n));
    EXPECT_EQ(evpDigest("md5", data), hex(d, n));
    EXPECT_EQ(100, lseek(fd, 0, SEEK_CUR));
    close(fd);

    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    EXPECT_FALSE(CSignature::GetFileDigest("md5", fds[0], d, &n)); // not a file
    close(fds[0]);
    close(fds[1]);
}

TEST_F(SignatureTest, SignaturesOfTheBuiltInKeyVerify)
{
#ifndef TRELK_TEST_SIGNING_KEY
    GTEST_SKIP() << "built without TRELK_TEST_SIGNING";
#else
    writeFile(path("package"), pattern(3000));
    const std::string sig = sign(path("package"), TRELK_TEST_SIGNING_KEY);
    ASSERT_NE(std::string::npos, sig.find('\n')); // openssl breaks its lines

    // oneLine drops every line break; noisy replaces each one with CR, LF, a space and '=', so the
    // decoder must skip all four.
    std::string oneLine, noisy;
    for (char c : sig)
    {
        if (c == '\n')
        {
            noisy += "\r\n =";
            continue;
        }
        oneLine += c;
        noisy += c;
    }
    // The text is cut at the first '=', which removes the padding; with no '=', find gives npos
    // and substr keeps the whole text.
    const std::string unpadded = oneLine.substr(0, oneLine.find('='));
    for (const std::string& text : {sig, oneLine, unpadded, noisy + "=="})
    {
        CSignature signature;
        EXPECT_TRUE(signature.VerifyFileSignature(path("package"), text)) << text;
    }

    // The descriptor form verifies the bytes it holds, whatever the path names later.
    const int fd = open(path("package").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    writeFile(path("other"), pattern(3000, 99));
    // The rename puts other bytes at the path while fd still refers to the original file, so only
    // the descriptor check still matches.
    ASSERT_EQ(0, rename(path("other").c_str(), path("package").c_str()));
    CSignature signature;
    EXPECT_TRUE(signature.VerifyFileSignature(fd, sig));
    EXPECT_FALSE(signature.VerifyFileSignature(path("package"), sig));
    close(fd);
#endif
}

TEST_F(SignatureTest, WrongSignaturesAreRefused)
{
#ifndef TRELK_TEST_SIGNING_KEY
    GTEST_SKIP() << "built without TRELK_TEST_SIGNING";
#else
    writeFile(path("package"), pattern(3000));
    writeFile(path("other"), pattern(3000, 7));
    // A freshly generated key that the verifier does not know.
    ASSERT_TRUE(run({"openssl", "genrsa", "-out", path("stranger.key"), "2048"}));
    const std::string good = sign(path("package"), TRELK_TEST_SIGNING_KEY);

    std::string garbled = good;
    // Character 10 is flipped between A and B, so it always changes whatever it held.
    garbled[10] = garbled[10] == 'A' ? 'B' : 'A';
    const std::string truncated = good.substr(0, good.size() - 6);

    const struct
    {
        const char* what;
        std::string file;
        std::string signature;
    } cases[] = {
        {"signature of another file", path("other"), good},
        {"another key", path("package"), sign(path("package"), path("stranger.key"))},
        {"SHA-256 instead of MD5", path("package"), sign(path("package"), TRELK_TEST_SIGNING_KEY, "-sha256")},
        {"garbled", path("package"), garbled},
        {"truncated", path("package"), truncated},
        {"empty", path("package"), ""},
        {"not base64", path("package"), "!!!! ****"},
        {"missing file", path("missing"), good},
    };
    for (const auto& c : cases)
    {
        CSignature signature;
        EXPECT_FALSE(signature.VerifyFileSignature(c.file, c.signature)) << c.what;
    }
#endif
}

// Only a file that cannot be digested is logged, once, as an error.
TEST_F(SignatureTest, UnreadableFileIsLogged)
{
    CapturingErrorLog log;
    CSignature signature;
    // The signature text is short and well-formed base64, so any log line can only come from the
    // digest step.
    EXPECT_FALSE(signature.VerifyFileSignature(path("missing"), "QUJD"));
    ASSERT_EQ(1u, log.lines().size());
    const std::string line = log.lines()[0];
    EXPECT_EQ(0u, line.find("1, /CSignature, ")) << line;
    EXPECT_NE(std::string::npos,
              line.find(", bool CSignature::VerifyFileSignature(std::string, std::string), , failed to get digest\n"))
        << line;

    // A readable file with a signature that does not verify must add no log line.
    log.clear();
    writeFile(path("package"), "data");
    EXPECT_FALSE(signature.VerifyFileSignature(path("package"), "QUJD"));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SignatureTest, VerifySignatureTakesDigestAsBase64AndRecoversDigestInfo)
{
#ifndef TRELK_TEST_SIGNING_KEY
    GTEST_SKIP() << "built without TRELK_TEST_SIGNING";
#else
    const std::string data = pattern(500);
    writeFile(path("package"), data);
    const std::string sig = sign(path("package"), TRELK_TEST_SIGNING_KEY);
    std::string digestB64, otherB64;
    // Run through sh so the binary digest can be piped into base64; the single quotes assume the
    // scratch path holds no quote.
    ASSERT_TRUE(run({"sh", "-c", "openssl dgst -md5 -binary '" + path("package") + "' | openssl base64"}, &digestB64));
    // The digest of a different input, x, which must not match.
    ASSERT_TRUE(run({"sh", "-c", "printf x | openssl dgst -md5 -binary | openssl base64"}, &otherB64));

    CSignature signature;
    EXPECT_TRUE(signature.VerifySignature(sig.c_str(), digestB64.c_str()));
    EXPECT_FALSE(signature.VerifySignature(sig.c_str(), otherB64.c_str()));
    EXPECT_FALSE(signature.VerifySignature(sig.c_str(), ""));

    // DER DigestInfo with the MD5 identifier, then the digest.
    EXPECT_STREQ(("3020300c06082a864886f70d020505000410" + evpDigest("md5", data)).c_str(),
                 signature.DecryptSignature(sig.c_str()));
    // Input that cannot be decrypted gives an empty string, not null, since EXPECT_STREQ treats
    // null and "" as different.
    EXPECT_STREQ("", signature.DecryptSignature("AAAA"));
    EXPECT_STREQ("", signature.DecryptSignature(""));
#endif
}

// Another certificate: without an RSA key, or without any certificate, nothing verifies.
TEST_F(SignatureTest, CertificateWithoutRsaKeyVerifiesNothing)
{
#ifndef TRELK_TEST_SIGNING_KEY
    GTEST_SKIP() << "built without TRELK_TEST_SIGNING";
#else
    writeFile(path("package"), pattern(100));
    const std::string sig = sign(path("package"), TRELK_TEST_SIGNING_KEY);
    // A throwaway elliptic-curve certificate, which has no RSA key.
    ASSERT_TRUE(run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-subj", "/CN=ec", "-keyout", path("ec.key"), "-out", path("ec.pem")}));
    const std::string testCert = readFile(TRELK_TEST_SIGNING_CERT);
    const std::string ecCert = readFile(path("ec.pem"));

    // The first check shows the signature is good under the test certificate, so each failure in
    // the loop below comes from the certificate.
    EXPECT_TRUE(CSignature(testCert.data(), testCert.size()).VerifyFileSignature(path("package"), sig));
    for (const std::string& pem : {ecCert, std::string("-----BEGIN CERTIFICATE-----\nAAAA\n"), std::string()})
        EXPECT_FALSE(CSignature(pem.data(), pem.size()).VerifyFileSignature(path("package"), sig)) << pem;
#endif
}

TEST(CSignatureHmac, MatchesOpenSslHmacMd5UnderTheBuiltInKey)
{
    // The texts include an empty one and one with an embedded NUL, whose length counts all 8
    // bytes.
    const std::string texts[] = {"", "abc", std::string("with\0nul", 8), pattern(1000)};
    CSignature first;
    for (const std::string& text : texts)
    {
        unsigned char mac[EVP_MAX_MD_SIZE];
        size_t n = 0;
        ASSERT_NE(nullptr, EVP_Q_mac(nullptr, "HMAC", nullptr, "MD5", nullptr, g_clientDataKey,
                                     CLIENT_DATA_KEY_LENGTH, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size(), mac, sizeof(mac), &n));
        // EVP_EncodeBlock writes 4 characters for every 3 input bytes plus a NUL, which is 25
        // bytes for a 16-byte MAC.
        unsigned char b64[64];
        EVP_EncodeBlock(b64, mac, int(n));

        const CString value(text.data(), int(text.size()));
        const CString once = first.CalculateHMAC(value);
        EXPECT_STREQ(reinterpret_cast<const char*>(b64), once) << text.size();
        // 16 MAC bytes need ceil(16 / 3) = 6 groups of 4 base64 characters, which makes 24.
        EXPECT_EQ(24, once.GetLength());
        // Again on the same object and on another one.
        EXPECT_STREQ(once, first.CalculateHMAC(value));
        EXPECT_STREQ(once, CSignature().CalculateHMAC(value));
    }
}
