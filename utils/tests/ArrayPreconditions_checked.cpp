// The checked build reports broken preconditions of the array and the block chain through
// AfxAssertFailed and goes on.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AfxDebug.h"
#include "Array.h"
#include "Plex.h"

namespace {

// Keeps the text of each report; the line number is not stored, so the expectations do not depend
// on where the checks sit in the sources.
struct Report
{
    std::string condition;
    std::string file;
    std::string function;
};

std::vector<Report> g_reports;

void Record(const char* condition, const char* file, unsigned, const char* function)
{
    g_reports.push_back({condition, file, function});
}

TEST(CheckedArray, ReportsTheBrokenConditionAndGoesOn)
{
    struct Case
    {
        const char* what;
        std::function<void()> call;
        const char* condition;
        const char* function;
        const char* file;
    };
    const Case cases[] = {
        {"empty block in the chain",
         [] {
             CPlex* head = nullptr;
             // A block of 0 elements breaks the condition, yet Create still returns and leaves a
             // chain in head, which then has to be freed.
             CPlex::Create(head, 0, 8);
             head->FreeDataChain();
         },
         "nMax > 0 && cbElement > 0", "Create", "Plex.cpp"},
        {"negative size",
         [] {
             CArray<unsigned char> bytes;
             bytes.SetSize(4);
             // Reported, then refused as in every build.
             EXPECT_THROW(bytes.SetSize(-1), std::length_error);
             bytes.RemoveAll();
         },
         "nNewSize >= 0", "SetSize", "Array.h"},
        {"elements without storage", [] { DestructElements(static_cast<int*>(nullptr), 2); },
         "nCount == 0 || AfxIsValidAddress(pElements, nCount * sizeof(TYPE))", "DestructElements", "list.h"},
    };
    // The hook stays installed for every case, and the previous one is put back after the loop so
    // other tests keep the hook they had.
    AfxAssertHook previous = AfxSetAssertHook(Record);
    for (const Case& c : cases) {
        // Cleared per case, so only this call's reports count; the first one must name the broken
        // condition.
        g_reports.clear();
        c.call();
        ASSERT_FALSE(g_reports.empty()) << c.what;
        EXPECT_EQ(g_reports[0].condition, c.condition) << c.what;
        EXPECT_EQ(g_reports[0].function, c.function) << c.what;
        // Matched as a substring because the reported file may carry a directory part.
        EXPECT_NE(g_reports[0].file.find(c.file), std::string::npos) << c.what;
    }
    AfxSetAssertHook(previous);
}

}  // namespace
