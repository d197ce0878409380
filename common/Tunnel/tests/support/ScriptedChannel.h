// ScriptedChannel: a scripted peer standing in for the transport of any channel layer (the
// HTTP client, a TLS layer, a frame packetizer, the PPP engine), for tests without a network.
//
// The test lists the bytes the peer sends (reads) and the bytes the layer above must send
// (expected writes), in the manner of a mock socket with scripted reads and writes:
//
//   ScriptedChannel peer;
//   peer.expectWrites({{"GET /x HTTP/1.0\r\n\r\n"}});
//   peer.script({{"HTTP/1.0 200 OK\r\n", 0, 1},        // due once the request is written whole
//                {"\r\n", 50}});                       // 50 ms after the first piece
//   UHTTP http(&peer);
//   ... http.makeRequest(...) ...
//   peer.verifyDone();                                 // every scripted byte read and written
//
// Reads. Each Read hands out at most `size` bytes of the current step and never bytes of two
// steps, so the steps are the cuts in which the peer's bytes arrive (ScriptedChannel::cut makes
// even cuts; a fuzz target cuts where its input says). A step is due `delayMs` after the step
// before it was used up (the first: after script()), and not before `afterWrites` expected
// write steps were written whole; until it is due Read answers CHANNEL_NOTHING_YET. A step made by
// readResult() makes one Read answer that result (a failure, a close, a "nothing yet") in place
// of bytes. Past the script every Read answers `endResult` (CHANNEL_PEER_CLOSED). A Read with a
// null buffer uses the bytes up without copying them.
//
// Writes. Once expectWrites() was called, written bytes are compared with the expected steps as
// one stream as they come, however the layer cuts its writes: the first differing byte, or a
// byte past the expected stream, fails the running test with the step, the offset and both
// bytes shown, and that Write answers CHANNEL_FAILED. A step made by shortWrite() accepts exactly
// its bytes from the one Write that reaches it and answers their count (a partial write); one
// made by failWrite() makes the Write that reaches it answer its result, having taken nothing.
// Without expected writes every Write is accepted whole, or answered `writeResult` when that is
// not 0. written() holds every byte accepted either way.
//
// isAvailable really sleeps, up to its time-out, until the next step is due; `availableResult`
// (when set) is answered instead, at once. IOControl records CHANNEL_IOCTL_SET_DEADLINE.
// Every operation takes the channel's lock, so a layer's worker thread may read while the test
// thread writes; isAvailable sleeps without holding it.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "interfaces.h"

class ScriptedChannel : public IUChannelImpl
{
public:
    // One piece of what the peer sends.
    struct ReadStep
    {
        std::string bytes;
        int delayMs = 0;      // due this long after the step before it was used up
        int afterWrites = 0;  // and not before this many expected write steps are done
        bool isResult = false;
        int result = 0;       // with isResult: what one Read answers instead of bytes
    };
    // One piece of what the layer above must send.
    struct WriteStep
    {
        enum Kind { Stream, Short, Fail };
        std::string bytes;
        Kind kind = Stream;
        int result = 0;  // Fail: the answer of the Write that reaches the step
    };

    static ReadStep readResult(int result, int delayMs = 0, int afterWrites = 0);
    static WriteStep shortWrite(std::string bytes);
    static WriteStep failWrite(int result);
    // `bytes` in read steps of `piece` bytes each (0: one step), each due at once.
    static std::deque<ReadStep> cut(const std::string& bytes, size_t piece);

    int openResult = CHANNEL_OK;           // answered by Open; the channel is open when it is >= 0
    int endResult = CHANNEL_PEER_CLOSED;   // Read past the script
    int writeResult = 0;                   // without expected writes: 0 accepts whole, else answered
    std::optional<int> availableResult;
    int type = 0;                   // answered by getType
    int readHandle = -1;            // answered by getReadHandle (a layer may need a descriptor)
    int opens = 0;
    int closes = 0;
    unsigned long long deadline = 0;  // the last CHANNEL_IOCTL_SET_DEADLINE
    int deadlineCalls = 0;

    ScriptedChannel() = default;
    ~ScriptedChannel() override = default;

    // Replaces the read script; the first step's delay counts from now.
    void script(std::deque<ReadStep> steps);
    // Replaces the expected writes; from now on every written byte is checked.
    void expectWrites(std::vector<WriteStep> steps);

    // Every byte accepted by Write so far.
    std::string written() const;
    bool readsDone() const;
    bool writesDone() const;
    // Fails the running test when scripted reads or expected writes are left.
    void verifyDone() const;
    // As if this layer had seen a failure of its own (a layer above reports it).
    void setOwnError(int code, const char* text);

    int getType() override { return type; }
    int Open() override;
    int Close() override;
    bool isOpened() override { return m_bOpened; }
    int Read(char* buffer, int size) override;
    int Write(const char* buffer, int offset, int length) override;
    int isAvailable(int timeoutMs) override;
    int isWritable() override { return m_bOpened ? 1 : -1; }
    int getReadHandle() override { return readHandle; }
    int IOControl(int code, intptr_t arg1, intptr_t arg2) override;

private:
    // Milliseconds until the current read step is due; 0 when due, -1 when it waits on writes.
    long long waitLocked() const;
    void stepUsedLocked();
    int checkedWriteLocked(const char* bytes, int length);

    mutable std::mutex m_lock;
    std::deque<ReadStep> m_steps;
    unsigned long long m_due = 0;
    bool m_bExpecting = false;
    std::vector<WriteStep> m_expected;
    size_t m_writeStep = 0;    // index of the current expected step
    size_t m_writeOffset = 0;  // bytes of it written so far
    std::string m_written;
};
