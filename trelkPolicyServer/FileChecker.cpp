#include "FileChecker.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <openssl/evp.h>

#include "CSignature.h"
#include "CheckerType.h"
#include "IUErrorLog.h"
#include "ULogEscape.h"
#include "UFormatter.h"
#include "trelk/system/UniqueFd.h"
#include "m_strings.h"
#include "str_helper.h"

namespace {

// Longest lead-in and count tail skipped, as the gateway's form allows.
constexpr std::streamsize kSkipLimit = 4096;

std::string valueOf(const FileChecker::Entry& entry, const char* key)
{
    const auto found = entry.find(key);
    return found == entry.end() ? std::string() : found->second;
}

std::string hexDigest(const unsigned char* digest, unsigned length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned i = 0; i < length; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0xF];
    }
    return text;
}

} // namespace

FileChecker::FileChecker(const std::vector<char>& request) : CheckerBase(request)
{
    WriteAnnouncement("Checking for files...");

    std::istringstream stream(std::string(request.begin(), request.end()));
    stream.ignore(kSkipLimit, '&');
    std::string key;
    std::getline(stream, key, '=');
    if (key != "count")
        throw std::runtime_error("FileChecker() - bad expression from server\n");
    int count = 0;
    stream >> count;
    stream.ignore(kSkipLimit, '&');

    // Every entry up to the count is reported, a gap in the numbering as a nameless (missing)
    // file. The count comes from outside, so the entries stay bounded by what the request
    // holds: after an entry without pairs the list goes on only while a later entry can
    // still take the next key, and never beyond one entry per request byte.
    for (int i = 0; i < count; ++i) {
        m_entries.push_back(ParseEntry(i, stream));
        if (m_entries.back().empty() && (!LaterEntryTakesNextKey(i + 1, stream) || m_entries.size() >= request.size()))
            break;
    }
    ULOG_AT(ulog::kDetail, "", "FileChecker()", "Server configuration check list:");
}

int FileChecker::GetType() const
{
    return CHECK_FILE;
}

FileChecker::Entry FileChecker::ParseEntry(int i, std::istream& stream)
{
    const std::string number = std::to_string(i + 1);
    Entry entry;
    while (stream.good()) {
        const std::streampos mark = stream.tellg();
        std::string key;
        std::getline(stream, key, '=');
        // Throws std::out_of_range for a key shorter than the number.
        if (key.substr(key.size() - number.size()) != number) {
            stream.seekg(mark);
            break;
        }
        key.erase(key.size() - number.size());
        std::string value;
        std::getline(stream, value, '&');
        if (key == "name")
            value = URLDecode(value).c_str(); // up to the first zero byte
        entry[key] = value;
    }
    return entry;
}

bool FileChecker::LaterEntryTakesNextKey(int number, std::istream& stream)
{
    if (!stream.good())
        return false; // the request is used up
    const std::streampos mark = stream.tellg();
    std::string key;
    std::getline(stream, key, '=');
    stream.clear();
    stream.seekg(mark);
    // An entry takes a key that ends with its number, so the largest number a key can still
    // name is its trailing digits without leading zeros.
    size_t digits = key.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(key[digits - 1])))
        --digits;
    const size_t first = key.find_first_not_of('0', digits);
    if (first == std::string::npos)
        return false;
    const std::string largest = key.substr(first);
    const std::string current = std::to_string(number);
    return largest.size() > current.size() || (largest.size() == current.size() && largest > current);
}

void FileChecker::AppendBlock(const std::string& block)
{
    // Blocks are written on the first run only; a kept checker's reply stays as it was.
    if (!m_building)
        return;
    if (!m_building->empty())
        m_building->push_back('&');
    m_building->insert(m_building->end(), block.begin(), block.end());
}

bool FileChecker::MatchFile(int n, const Entry& entry)
{
    const std::string path = valueOf(entry, "name");
    const std::string name = static_cast<const char*>(URLEncode(CString(path.c_str())));
    const std::string index = std::to_string(n);
    const std::string missing = "name_" + index + "=" + name + "&size_" + index + "=-1&exist_" + index + "=false";

    try {
        if (!boost::filesystem::is_regular_file(boost::filesystem::status(boost::filesystem::path(path)))) {
            AppendBlock(missing);
            return false;
        }
        // Non-blocking, and only what is still a regular file once open is read: a named pipe
        // swapped in for the file cannot hang the check.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat info;
        if (!fd.valid() && (errno == ENOENT || errno == ENOTDIR)) {
            AppendBlock(missing);
            return false;
        }
        if (!fd.valid()) {
            // A file we may not read has no digest; the digest of empty input would be a lie.
            ULOG_AT(ulog::kError, "", "MatchFile()",
                    formatMessage("%1, %2, %3", "failed to get digest", SEscapeForLog(path).c_str(),
                                  std::strerror(errno)));
            return false;
        }
        if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            AppendBlock(missing);
            return false;
        }

        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned digestLength = 0;
        // A file that yields more than its size (a pseudo-file under /proc) has no digest,
        // like an unreadable one: digesting it could take without end.
        if (!CSignature::GetFileDigest("md5", fd.get(), digest, &digestLength)) {
            ULOG_AT(ulog::kError, "", "MatchFile()",
                    formatMessage("%1, %2, %3", "failed to get digest", SEscapeForLog(path).c_str(),
                                  std::strerror(errno)));
            return false;
        }
        const std::string md5 = hexDigest(digest, digestLength);
        const unsigned long size = static_cast<unsigned long>(info.st_size);
        const time_t mtime = info.st_mtim.tv_sec;

        AppendBlock("name_" + index + "=" + name + "&exist_" + index + "=true&size_" + index + "=" +
                    std::to_string(size) + "&modified_" + index + "=" + std::to_string(mtime) + "&md5_" + index +
                    "=" + md5);

        const std::string expectedMd5 = valueOf(entry, "md5");
        const unsigned long expectedSize = std::strtoul(valueOf(entry, "size").c_str(), nullptr, 0);
        const unsigned long expectedTime = std::strtoul(valueOf(entry, "modified").c_str(), nullptr, 0);
        const bool mismatch = (!expectedMd5.empty() && expectedMd5 != md5) ||
                              (expectedSize != 0 && expectedSize != size) ||
                              (expectedTime != 0 && expectedTime != static_cast<unsigned long>(mtime));
        if (mismatch) {
            ULOG_AT(ulog::kError, "", "MatchFile()",
                    formatMessage("md5 (%1),size (%2) or modification date mistmach", md5.c_str(),
                                  static_cast<int32_t>(size)));
            return false;
        }
        ULOG_AT(ulog::kDetail, "", "MatchFile()", "File matches");
        return true;
    } catch (const boost::filesystem::filesystem_error& error) {
        std::ostringstream quoted;
        quoted << error.path1();
        std::ostringstream message;
        message << "[MatchFile] exception occurred. error =" << SEscapeForLog(error.what())
                << ". For file =" << SEscapeForLog(quoted.str()) << "\n";
        ULOG_AT(ulog::kError, "", "MatchFile()", message.str());
        throw std::runtime_error(message.str());
    }
}

bool FileChecker::DoRun(const std::vector<char>&, std::vector<char>& reply)
{
    // The first run builds the reply in place; later runs of a kept checker leave it.
    struct Building {
        std::vector<char>*& target;
        ~Building() { target = nullptr; }
    } building{m_building = reply.empty() ? &reply : nullptr};

    bool result = true;
    for (size_t n = 0; n < m_entries.size(); ++n) {
        ULOG_AT(ulog::kDetail, "", "DoRun(): Testing File", SEscapeForLog(valueOf(m_entries[n], "name")));
        const bool matched = MatchFile(static_cast<int>(n), m_entries[n]);
        result = result && matched;
    }
    if (m_building) {
        const std::string count = "&count=" + std::to_string(m_entries.size());
        reply.insert(reply.end(), count.begin(), count.end());
    }
    return result;
}
