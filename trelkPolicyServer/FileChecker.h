#pragma once

#include <istream>
#include <map>
#include <string>
#include <vector>

#include "CheckerBase.h"

// Checker type CHECK_FILE: checks the files the gateway names by existence, size,
// modification time and MD5.
//
// Request: a lead-in up to the first "&", then "count=<n>&", then per entry i (from 1) pairs
// "<key><i>=<value>&" in any order: "name" (percent-encoded), "size" and "modified" (strtoul,
// base 0; absent, empty or 0 is not checked), "md5" (32 lower-case hex digits). Reply, built on
// the first run only: one block per entry numbered from 0 ("name_0=...&exist_0=true&size_0=...
// &modified_0=...&md5_0=..." or "name_0=...&size_0=-1&exist_0=false"), joined by "&", then
// "&count=<n>". The result is true when every file exists and matches.
class FileChecker : public CheckerBase {
public:
    using Entry = std::map<std::string, std::string>;

    // Parses the request. Throws std::runtime_error when the first key after the lead-in is not
    // "count", std::out_of_range for a key shorter than its entry number. Entries without
    // pairs are kept (a gap in the numbering reports a missing file); the list ends at one
    // that no later pair can follow, so a count above what the request holds costs nothing.
    explicit FileChecker(const std::vector<char>& request);

    int GetType() const override;
    // Checks every entry, also after a mismatch. Throws std::runtime_error when a file's status
    // cannot be read (for example a folder on the way without search permission).
    bool DoRun(const std::vector<char>& request, std::vector<char>& reply) override;

    // One entry, i counting from 0, read from the stream up to the first key of another entry.
    static Entry ParseEntry(int i, std::istream& stream);
    // Checks one file and, while the first run builds the reply, appends its block to it.
    bool MatchFile(int n, const Entry& entry);

    const std::vector<Entry>& GetEntries() const { return m_entries; }

private:
    // Whether an entry numbered above number (from 1) can take the stream's next key.
    static bool LaterEntryTakesNextKey(int number, std::istream& stream);
    void AppendBlock(const std::string& block);

    std::vector<Entry> m_entries;
    // The reply while the first run builds it; null otherwise.
    std::vector<char>* m_building = nullptr;
};
