// The PPP leg's packet count in tls_front, on which tunnel_ppp.sh judges that the tunnel
// carried every packet: the client's bytes cut anywhere, the frames it passes on to the
// gateway, and its answer put between the gateway's frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include "frame_counter.h"
}

namespace {

std::string be16(unsigned value)
{
    return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

std::string be32(unsigned value)
{
    return be16(value >> 16) + be16(value & 0xFFFF);
}

// A UDP packet from 10.0.0.2:40000 to 10.0.0.1:`port` whose payload is `sequence` as 4 bytes,
// repeated (the IP checksum is not looked at).
std::string packet(unsigned sequence, unsigned port = 9, std::string payload = "")
{
    if (payload.empty())
        for (int i = 0; i < 10; ++i)
            payload += be32(sequence);
    const std::string udp = be16(40000) + be16(port) + be16(8 + payload.size()) + be16(0) + payload;
    return std::string("\x45\0", 2) + be16(20 + udp.size()) + std::string(4, '\0') + "\x40\x11" +
           std::string(2, '\0') + std::string("\x0a\0\0\x02", 4) + std::string("\x0a\0\0\x01", 4) + udp;
}

std::string frame(const std::string& ip, const std::string& ppp = std::string("\xff\x03\0\x21", 4))
{
    return std::string("\xa7\0", 2) + be16(ppp.size() + ip.size()) + ppp + ip;
}

const std::string kRequest = "GET /tunnel HTTP/1.1\r\nHost: gateway\r\n\r\n";
const std::string kAnswer = "HTTP/1.1 200 OK\r\n\r\n";

struct Counted
{
    std::string passed;  // what went on to the gateway
    std::vector<std::string> answers;
};

// Feeds `client` to a counter of `expected` packets in pieces of `piece` bytes, the gateway's
// answer header gone first.
Counted count(const std::string& client, unsigned long long expected, size_t piece)
{
    static FrameCounter counter;
    frameCounterInit(&counter, expected);
    frameCounterFromGateway(&counter, kAnswer.data(), kAnswer.size());
    Counted counted;
    std::vector<char> out(piece + kFrameCounterOutExtra);
    for (size_t at = 0; at < client.size(); at += piece) {
        const size_t size = std::min(piece, client.size() - at);
        const size_t passed = frameCounterFromClient(&counter, client.data() + at, size, out.data());
        counted.passed += std::string(out.data(), passed);
        size_t answer = 0;
        if (const char* bytes = frameCounterAnswer(&counter, &answer))
            counted.answers.emplace_back(bytes, answer);
    }
    return counted;
}

// The text of an answer frame, which must be a UDP packet from 10.0.0.1:9 to 10.0.0.2:40000.
std::string text(const std::string& answer)
{
    EXPECT_EQ(answer.substr(0, 2), std::string("\xa7\0", 2));
    EXPECT_EQ(answer.substr(2, 2), be16(answer.size() - 4));
    const std::string ip = answer.substr(8);
    EXPECT_EQ(ip.substr(12, 8), std::string("\x0a\0\0\x01\x0a\0\0\x02", 8));
    EXPECT_EQ(ip.substr(20, 4), be16(9) + be16(40000));
    return ip.substr(28);
}

}  // namespace

TEST(FrameCounter, EveryPacketWholeAndInOrderIsCountedWhateverTheCuts)
{
    std::string cut = packet(1);
    cut.replace(2, 2, be16(cut.size() + 4));  // its IP length says more
    std::string changed = packet(1);
    changed.replace(changed.size() - 4, 4, be32(0));
    const std::string control = frame(std::string("\x01\x01\0\x04", 4), std::string("\xff\x03\xc0\x21", 4));
    const std::string otherPort = frame(packet(7, 53));
    const struct {
        const char* name;
        std::vector<std::string> frames;
        const char* answer;  // "" for none
        std::string passed;  // the frames that go on to the gateway
    } rows[] = {
        {"all", {frame(packet(0)), frame(packet(1)), frame(packet(2))}, "held 3", ""},
        {"others between", {control, frame(packet(0)), otherPort, frame(packet(1)), frame(packet(2))}, "held 3",
         control + otherPort},
        {"compressed headers", {frame(packet(0), "\x21"), frame(packet(1), std::string("\0\x21", 2)), frame(packet(2))},
         "held 3", ""},
        {"one missing", {frame(packet(0)), frame(packet(2)), frame(packet(3))}, "wrong 1", ""},
        {"out of order", {frame(packet(1)), frame(packet(0)), frame(packet(2))}, "wrong 0", ""},
        {"one cut", {frame(packet(0)), frame(cut), frame(packet(2))}, "wrong 1", ""},
        {"one changed", {frame(packet(0)), frame(changed), frame(packet(2))}, "wrong 1", ""},
        {"short", {frame(packet(0)), frame(packet(1))}, "", ""},
    };
    for (const auto& row : rows) {
        std::string client = kRequest;
        for (const std::string& f : row.frames)
            client += f;
        for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, client.size()}) {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(piece));
            const Counted counted = count(client, 3, piece);
            EXPECT_EQ(counted.passed, kRequest + row.passed);
            ASSERT_EQ(counted.answers.size(), *row.answer ? 1u : 0u);
            if (*row.answer) {
                EXPECT_EQ(text(counted.answers[0]), row.answer);
            }
        }
    }
}

TEST(FrameCounter, TheAnswerWaitsForTheEndOfTheGatewaysFrame)
{
    static FrameCounter counter;
    frameCounterInit(&counter, 1);
    const std::string echo = frame(std::string(40, 'e'));
    const std::string gateway = kAnswer + echo.substr(0, 10);
    frameCounterFromGateway(&counter, gateway.data(), gateway.size());
    const std::string client = kRequest + frame(packet(0));
    std::vector<char> out(client.size() + kFrameCounterOutExtra);
    EXPECT_EQ(frameCounterFromClient(&counter, client.data(), client.size(), out.data()), kRequest.size());
    size_t size = 0;
    EXPECT_EQ(frameCounterAnswer(&counter, &size), nullptr);
    frameCounterFromGateway(&counter, echo.data() + 10, echo.size() - 10);
    const char* answer = frameCounterAnswer(&counter, &size);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(text(std::string(answer, size)), "held 1");
    EXPECT_EQ(frameCounterAnswer(&counter, &size), nullptr);  // handed out once
}
