// UList growth, removal and deletion (failed allocations included) and AutoMemory blocks.
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "UClasses.h"
#include "support/CapturingErrorLog.h"
#include "support/ScratchFolder.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// An item that records its destruction by name.
struct Item : UObject
{
    // Holds a reference to the caller's log, so the log must outlive every Item; the destructor
    // appends the name, which shows which items were deleted and in what order.
    Item(std::vector<std::string>& log, const char* name) : m_log(log), m_name(name) {}
    ~Item() override { m_log.push_back(m_name); }
    std::vector<std::string>& m_log;
    std::string m_name;
};

// Walks getObject from 0 to m_count, so a test can compare the whole content and its order in one
// check.
std::vector<UObject*> entriesOf(const UList& list)
{
    std::vector<UObject*> out;
    for (int i = 0; i < list.m_count; ++i)
        out.push_back(list.getObject(i));
    return out;
}

// Makes every AutoMemory allocation fail while it lives.
struct HeapExhausted
{
    // Both the allocate and the reallocate function return null; the previous pair is kept so the
    // destructor can put it back, and the object's scope decides how long allocations fail.
    HeapExhausted()
    {
        m_previous = AutoMemorySetAllocator({[](size_t) -> void* { return nullptr; },
                                             [](void*, size_t) -> void* { return nullptr; }});
    }
    ~HeapExhausted() { AutoMemorySetAllocator(m_previous); }
    AutoMemoryAllocator m_previous;
};

TEST(UList, AddAndRemoveKeepOrder)
{
    UObject a, b, c;
    struct Case
    {
        const char* name;
        int index;
        int answer;
        std::vector<UObject*> after;
    };
    // Indices -1 and 3 (the count) are out of range, so removeObject returns 0 and keeps all three
    // entries; a valid index returns the new count 2 and closes the gap in order.
    const Case cases[] = {
        {"below 0", -1, 0, {&a, &b, &c}},
        {"at the count", 3, 0, {&a, &b, &c}},
        {"first", 0, 2, {&b, &c}},
        {"middle", 1, 2, {&a, &c}},
        {"last", 2, 2, {&a, &b}},
    };
    for (const Case& k : cases) {
        UList list;
        // A null object is refused with -1 and not counted; the later adds return the new counts
        // 1, 2 and 3.
        EXPECT_EQ(list.addObject(nullptr), -1);
        EXPECT_EQ(list.addObject(&a), 1);
        EXPECT_EQ(list.addObject(&b), 2);
        EXPECT_EQ(list.addObject(&c), 3);
        EXPECT_EQ(list.removeObject(k.index), k.answer) << k.name;
        EXPECT_EQ(entriesOf(list), k.after) << k.name;
        EXPECT_EQ(list.getObject(-1), nullptr);
        EXPECT_EQ(list.getObject(list.m_count), nullptr);
    }
}

TEST(UList, EmptiedListGrowsAgain)
{
    UObject a, b;
    UList list;
    list.addObject(&a);
    // Removing the only entry returns the new count 0, and the list can still grow afterwards.
    EXPECT_EQ(list.removeAt(0), 0);
    EXPECT_EQ(list.getObject(0), nullptr);
    EXPECT_EQ(list.addObject(&b), 1);
    EXPECT_EQ(list.getObject(0), &b);
    EXPECT_EQ(list.removeAll(), 0);
    EXPECT_EQ(list.m_count, 0);
}

TEST(UList, DeleteObjectsOwnsOnlyWhenAsked)
{
    std::vector<std::string> destroyed;
    {
        UList list;
        list.addObject(new Item(destroyed, "kept"));
        UObject* survivor = list.getObject(0);
        // removeAll only drops the pointers, so the item has to be deleted by hand below.
        list.removeAll();
        delete survivor;  // the list let it go without deleting it
    }
    EXPECT_THAT(destroyed, ElementsAre("kept"));
    destroyed.clear();
    {
        UList list;
        list.addObject(new Item(destroyed, "one"));
        list.addObject(new Item(destroyed, "two"));
        // deleteObjects deletes the entries in list order, empties the list and returns the new
        // count 0.
        EXPECT_EQ(list.deleteObjects(), 0);
        EXPECT_EQ(list.m_count, 0);
        EXPECT_THAT(destroyed, ElementsAre("one", "two"));
    }
    EXPECT_THAT(destroyed, ElementsAre("one", "two"));  // destroying the list deletes nothing
}

TEST(UList, FailedAllocationLeavesTheListAsItWas)
{
    UObject a, b, c, d;
    UList list;
    list.addObject(&a);
    list.addObject(&b);
    list.addObject(&c);
    CapturingErrorLog log;
    {
        HeapExhausted exhausted;
        // With allocation failing, the list catches the exception, logs it and returns its
        // unchanged count 3 for the add and for the remove; the log shows a 32-byte request for
        // the add and a 16-byte one for the remove.
        EXPECT_EQ(list.addObject(&d), 3);
        EXPECT_EQ(list.removeObject(1), 3);
    }
    EXPECT_EQ(entriesOf(list), (std::vector<UObject*>{&a, &b, &c}));
    std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("1, /UClasses, "));
    EXPECT_THAT(text, HasSubstr(", AutoMemory::malloc, EXCEPTION - malloc error (size), 32\n"));
    EXPECT_THAT(text, HasSubstr(", , EXCEPTION caught: UList::addObject - EXCEPTION\n"));
    EXPECT_THAT(text, HasSubstr(", AutoMemory::malloc, EXCEPTION - malloc error (size), 16\n"));
    EXPECT_THAT(text, HasSubstr(", , EXCEPTION caught: UList::removeObject - EXCEPTION\n"));
    // With the allocator restored, removing index 1 from three entries gives 2.
    EXPECT_EQ(list.removeObject(1), 2);  // and works again once memory is back
}

TEST(UListThreads, ConcurrentAddsAndRemovesKeepEveryEntry)
{
    constexpr int kThreads = 4;
    constexpr int kItems = 200;
    UList list;
    // Created before any thread starts and never resized, so the addresses stored in the list stay
    // valid.
    std::vector<UObject> items(kThreads * kItems);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kItems; ++i) {
                list.addObject(&items[t * kItems + i]);
                // Each thread adds 200 and removes 100, so four threads must leave 4 × 200 / 2 =
                // 400 entries if no add or remove is lost.
                if (i % 2 == 1)
                    list.removeObject(0);  // never empty: each thread added more than it removes
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(list.m_count, kThreads * kItems / 2);
}

TEST(AutoMemory, BlocksFollowTheirRules)
{
    AutoMemory memory;
    // A zero-size request gives no block and leaves the size at 0.
    EXPECT_EQ(memory.malloc(0), nullptr);
    EXPECT_EQ(memory.m_pBuffer, nullptr);
    EXPECT_EQ(memory.m_nSize, 0u);

    unsigned char* block = static_cast<unsigned char*>(memory.malloc(16));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(memory.m_nSize, 16u);
    // malloc hands back a zeroed block.
    EXPECT_EQ(std::vector<unsigned char>(block, block + 16), std::vector<unsigned char>(16, 0));
    memset(block, 0xAB, 16);

    // Asking for less than the current size returns the same block and keeps both its 16-byte size
    // and its contents.
    EXPECT_EQ(memory.reserve(8), block);
    EXPECT_EQ(static_cast<unsigned char*>(memory.m_pBuffer)[15], 0xAB);

    // expand adds to the current size, 16 + 4 = 20, and keeps the first 16 bytes.
    unsigned char* expanded = static_cast<unsigned char*>(memory.expand(4));
    EXPECT_EQ(memory.m_nSize, 20u);
    EXPECT_EQ(std::vector<unsigned char>(expanded, expanded + 16), std::vector<unsigned char>(16, 0xAB));

    AutoMemory copy(memory);
    EXPECT_EQ(memcmp(copy.m_pBuffer, memory.m_pBuffer, 16), 0);

    // Reserving past the current size, 32 against 20, gives a zeroed 32-byte block; the earlier
    // bytes are not kept.
    unsigned char* reserved = static_cast<unsigned char*>(memory.reserve(32));
    EXPECT_EQ(memory.m_nSize, 32u);
    EXPECT_EQ(std::vector<unsigned char>(reserved, reserved + 32), std::vector<unsigned char>(32, 0));

    AutoMemory fromBytes("abc", 3);
    copy = fromBytes;
    const AutoMemory& same = copy;  // a self-assignment the compiler does not flag
    copy = same;
    EXPECT_EQ(std::string(static_cast<const char*>(copy.m_pBuffer), copy.m_nSize), "abc");
}

TEST(AutoMemory, ExhaustedHeapThrowsAndKeepsWhatItCan)
{
    CapturingErrorLog log;
    AutoMemory memory(8);
    HeapExhausted exhausted;
    // expand throws and keeps the old 8-byte block, whereas malloc below throws after dropping the
    // old block, leaving null and size 0.
    EXPECT_THROW(memory.expand(8), UException);
    EXPECT_EQ(memory.m_nSize, 8u);  // expand keeps the old block
    EXPECT_NE(memory.m_pBuffer, nullptr);
    EXPECT_THROW(memory.malloc(8), UException);
    EXPECT_EQ(memory.m_pBuffer, nullptr);
    EXPECT_EQ(memory.m_nSize, 0u);
}

TEST(AutoMemory, SaveToFileReportsEveryFailure)
{
    const ScratchFolder folder("automemory");
    ASSERT_TRUE(folder.ok()) << folder.error();
    const std::string path = folder.file("block");

    AutoMemory empty;
    // An empty block counts as success and writes no file.
    EXPECT_EQ(empty.saveToFile(path.c_str()), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0);  // no block, no file

    AutoMemory bytes("hello", 5);
    EXPECT_EQ(bytes.saveToFile(path.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5);

    // A path inside a folder that does not exist cannot be opened and gives -1.
    EXPECT_EQ(bytes.saveToFile(folder.file("missing/block").c_str()), -1);
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(bytes.saveToFile("/dev/full"), -1);  // a failed flush at close is a failure
    }
}

}  // namespace
