// CArray growth, shrinking and element lifetimes, and the block chain.
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Array.h"
#include "Plex.h"
#include "String.h"

namespace {

struct Step
{
    int newSize;
    int growBy;
    int size;
    int capacity;
};

// Each row resizes the same array and states size and capacity afterwards.
TEST(CArray, GrowsByItsStepAndShrinksInPlace)
{
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"automatic step",
         {{10, -1, 10, 10}, {11, -1, 11, 14}, {100, -1, 100, 100}, {101, -1, 101, 112}, {0, -1, 0, 0}}},
        {"explicit step", {{10, -1, 10, 10}, {11, 64, 11, 74}, {75, -1, 75, 138}}},
        {"step of one eighth from 32", {{32, -1, 32, 32}, {33, -1, 33, 36}}},
        {"step capped at 1024", {{8200, -1, 8200, 8200}, {8201, -1, 8201, 9224}}},
        {"shrinking keeps the block", {{20, -1, 20, 20}, {5, -1, 5, 20}, {20, -1, 20, 20}}},
    };
    for (const Case& c : cases) {
        CArray<unsigned char, unsigned char> bytes;
        for (const Step& s : c.steps) {
            bytes.SetSize(s.newSize, s.growBy);
            EXPECT_EQ(bytes.GetSize(), s.size) << c.name << " -> " << s.newSize;
            EXPECT_EQ(bytes.GetMaxSize(), s.capacity) << c.name << " -> " << s.newSize;
            if (s.size == 0) {
                EXPECT_EQ(bytes.GetData(), nullptr) << c.name;
            }
        }
    }
}

TEST(CArray, ElementsComingIntoUseAreZero)
{
    CArray<unsigned char, unsigned char> bytes;
    bytes.SetSize(10);
    memset(bytes.GetData(), 0x5A, 10);
    bytes.SetSize(4);   // in place: the old bytes stay in the block
    bytes.SetSize(10);  // ... but come back as zeros
    bytes.SetSize(30);  // and so do the ones of a grown block
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(bytes[i], i < 4 ? 0x5A : 0) << i;

    CArray<int> numbers;
    numbers.SetAtGrow(5, 7);
    EXPECT_EQ(numbers.GetSize(), 6);
    EXPECT_EQ(numbers[0], 0);
    EXPECT_EQ(numbers[5], 7);
    EXPECT_EQ(numbers.Add(9), 6);
}

TEST(CArray, TextsSurviveGrowthAndAreReleased)
{
    CArray<CString> texts;
    EXPECT_EQ(texts.Add(CString("zero")), 0);
    for (int i = 1; i < 40; ++i)
        EXPECT_EQ(texts.Add(CString(std::to_string(i).c_str())), i);
    EXPECT_STREQ(texts[0], "zero");
    EXPECT_STREQ(texts[39], "39");

    texts.SetSize(45);
    EXPECT_STREQ(texts[44], "");
    texts.SetSize(2);  // the dropped texts are released (the leak checker would tell)
    texts.SetAtGrow(3, CString("three"));
    EXPECT_STREQ(texts[2], "");
    EXPECT_STREQ(texts[3], "three");
}

// A negative size reaches neither the allocator (as a huge one) nor the elements (destroying
// those before the block): it is refused, the array left as it was.
TEST(CArray, RefusesANegativeSize)
{
    CArray<CString> texts;
    EXPECT_THROW(texts.SetSize(-1), std::length_error);
    EXPECT_EQ(texts.GetSize(), 0);
    EXPECT_EQ(texts.GetData(), nullptr);

    texts.Add(CString("kept"));
    const int capacity = texts.GetMaxSize();
    EXPECT_THROW(texts.SetSize(-1), std::length_error);
    EXPECT_THROW(texts.SetSize(INT_MIN), std::length_error);
    EXPECT_EQ(texts.GetSize(), 1);
    EXPECT_EQ(texts.GetMaxSize(), capacity);
    EXPECT_STREQ(texts[0], "kept");
}

TEST(CPlex, ChainsBlocksInFrontAndFreesThemAll)
{
    CPlex* head = nullptr;
    CPlex* first = CPlex::Create(head, 4, 16);
    CPlex* second = CPlex::Create(head, 1, 3);
    EXPECT_EQ(head, second);
    EXPECT_EQ(second->pNext, first);
    EXPECT_EQ(first->pNext, nullptr);
    memset(first->data(), 1, 4 * 16);  // the whole room is usable
    memset(second->data(), 2, 3);
    head->FreeDataChain();
}

}  // namespace
