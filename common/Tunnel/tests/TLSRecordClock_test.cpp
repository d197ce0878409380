#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TLSRecordClock.h"

namespace {

// An application-data record with `length` bytes of body.
std::string Record(size_t length)
{
    return std::string{'\x17', '\x03', '\x03', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
           std::string(length, 'r');
}

}  // namespace

// The record under way is timed from its first byte, however the stream is cut: a peer that
// drips a record gains nothing by it, and the next record starts its own clock.
TEST(TLSRecordClock, TimesTheRecordUnderWayFromItsFirstByteWhereverTheStreamIsCut)
{
    const std::string stream = Record(300) + Record(0) + Record(16384);
    // Where each record begins and ends in the stream.
    const size_t starts[] = {0, 305, 310};
    const size_t ends[] = {305, 310, stream.size()};
    for (size_t cut = 1; cut < stream.size(); cut += 97) {
        SCOPED_TRACE(cut);
        TLSRecordClock clock;
        std::vector<unsigned long long> fedAt(stream.size());
        for (size_t fed = 0; fed < stream.size();) {
            const size_t piece = std::min(cut, stream.size() - fed);
            const unsigned long long now = 1000 * (fed + 1);
            clock.feed(stream.data() + fed, piece, now);
            std::fill(fedAt.begin() + fed, fedAt.begin() + fed + piece, now);
            fed += piece;
            bool inside = false;
            for (size_t record = 0; record < 3; ++record)
                if (starts[record] < fed && fed < ends[record]) {
                    inside = true;
                    EXPECT_EQ(fedAt[starts[record]], clock.begunMs()) << fed;
                }
            EXPECT_EQ(inside, clock.inRecord()) << fed;
        }
    }
}

TEST(TLSRecordClock, ADrippedRecordKeepsTheTimeOfItsFirstByte)
{
    const std::string record = Record(16384);
    TLSRecordClock clock;
    clock.feed(record.data(), 5, 1000);
    for (unsigned long long second = 1; second <= 100; ++second)
        clock.feed(record.data() + 4 + second, 1, 1000 + second * 20000);
    EXPECT_TRUE(clock.inRecord());
    EXPECT_EQ(1000u, clock.begunMs());
    clock.reset();
    EXPECT_FALSE(clock.inRecord());
}
