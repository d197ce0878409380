// The host callback interfaces and the channel interface of the transport framework.
//
// A channel is one layer of a byte stream. Every layer except the bottom one holds a
// pointer to the layer below (its transport) without owning it; the chain that built a
// stack owns and deletes all of its channels. Open runs bottom-up, Close top-down.
//
// Result conventions shared by all channels (the fixed results are named in ChannelResults.h):
//  - sizes, counts and results are 32-bit signed unless stated;
//  - a negative result is a failure; the reason is read with getLastErrorCode and
//    getLastErrorText on the top channel (the highest layer that recorded one answers);
//  - an error code of 0 or -1 means "this layer has no error of its own";
//  - channel operations report failures by result and never throw, with the one
//    exception documented on USocketChannel::setTransport.
//
// Thread use: one thread at a time drives a stack. The only call another thread may make
// is Close, to stop an Open that is waiting; flags it writes are atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "String.h"
#include "UClasses.h"

#include "ChannelResults.h"
#include "ChannelTypes.h"
#include "EventTypes.h"

class UPropertyList;
struct AgentInfoRecord;
class IUEventHandler2;

// ---------------------------------------------------------------------------------------
// Host callbacks
// ---------------------------------------------------------------------------------------

// What channels, the tunnel and the gateway client ask their host. One call carries an
// EVENT_TYPE code, a flags value, two pointer-sized context values and a text; the
// meaning of each per event is fixed by the uEventHandler* wrapper that raises it
// (EventHandlerWrappers.h). Answers are EVENT_RESULT values: 0 done, 3 not handled,
// 5 failed. An implementation may be called from the daemon's main thread and from a
// tunnel worker thread at the same time.
class IUEventHandler : public UObject
{
public:
    ~IUEventHandler() override = default;

    // Dispatches one event. szDescr may be null. May throw UException when the arguments
    // of an event the handler implements are missing.
    virtual int HandleEvent(int event, unsigned int flags, intptr_t pContext1, intptr_t pContext2,
                            const char* szDescr) = 0;

    // The logon face of the same object, or null when the object has none.
    virtual IUEventHandler2* getEventHandler2() = 0;
};

// The two logon questions of the gateway client.
class IUEventHandler2 : public UObject
{
public:
    ~IUEventHandler2() override = default;

    // Fills the user name and the password (both in and out). 0 done, 2 the user cancelled.
    virtual int RequestCredentials(CString& userName, CString& password) = 0;

    // Fills the pre-logon description of the machine. 0 done, 3 not handled (the record is
    // then left untouched and built-in values are used).
    virtual int RequestAgentInfo(AgentInfoRecord& record) = 0;
};

// The process-wide default handler. Every channel, chain, gateway client and tunnel copies
// it when constructed. It is statically initialised and never changed; see
// EventHandlerImplBase.h for how an executable provides the object behind it.
extern IUEventHandler* g_pEventHandler;

// ---------------------------------------------------------------------------------------
// Channels
// ---------------------------------------------------------------------------------------

// The channel interface: a virtual destructor and 31 operations, in this order. Buffers
// passed in are owned by the caller and are not kept after the call returns.
class IUChannel : public UObject
{
public:
    ~IUChannel() override = default;

    // CHANNEL_TYPE of the class.
    virtual int getType() = 0;

    // Opens the layer, opening the transport first when it is not open. 0 (or positive)
    // on success, negative on failure. A layer never opens its transport twice.
    virtual int Open() = 0;

    // Closes the layer and, in the forwarding base, its transport. Result is the layer's
    // own code (0 success). Safe to call from another thread to stop a waiting Open.
    virtual int Close() = 0;

    virtual bool isOpened() = 0;

    // Reads at most `size` bytes into `buffer`. Result: bytes read (> 0), CHANNEL_NOTHING_YET
    // when nothing is available yet, CHANNEL_PEER_CLOSED when the peer closed the stream in
    // order, another negative value (CHANNEL_FAILED) on error. An end the peer did not make in
    // order (a reset, a TLS stream without its close notification) is an error: a reader that
    // relays the stream must not pass it on as a complete one.
    // A null buffer is allowed by layers that use the call to drive their state.
    virtual int Read(char* buffer, int size) = 0;

    // Writes `length` bytes starting `offset` bytes into `buffer`. Result: the bytes
    // written or a negative value. Stream layers write all bytes or fail, but a socket layer
    // with partial writes on (CHANNEL_IOCTL_PARTIAL_WRITES) writes what its socket takes now,
    // perhaps nothing; packet layers write one packet. A failed write marks the layer closed.
    virtual int Write(const char* buffer, int offset, int length) = 0;

    // A control code and up to two arguments whose meaning the answering layer defines.
    // 3 when no layer knows the code.
    virtual int IOControl(int code, intptr_t arg1, intptr_t arg2) = 0;

    // While suspended, Open and Close leave this layer's opened flag and last error alone
    // (they still reach the transport). Result 0.
    virtual int setSuspended(bool suspended) = 0;

    // shutdown(2) direction: 0 receiving, 1 sending, 2 both.
    virtual int shutdown(int how) = 0;

    // Waits up to `timeoutMs` milliseconds for readable data: positive when data can be
    // read, 0 when none arrived in time, negative on error or when the layer is not open.
    virtual int isAvailable(int timeoutMs) = 0;

    // Positive when a write would not block, 0 when it would, negative on error.
    virtual int isWritable() = 0;

    // The highest layer's own error code; 0 when no layer has one.
    virtual int getLastErrorCode() = 0;

    // The text belonging to getLastErrorCode; the system's text when the layer kept none.
    virtual CString getLastErrorText() = 0;

    // Configures the stack: every layer reads the keys it knows, then passes the same
    // list, unchanged, to its transport. Bottom layers do not pass it on. Negative on error.
    virtual int setProperties(UPropertyList& properties) = 0;

    // Collects the state of the stack: each layer first asks its transport, then writes its
    // own items, so an upper layer's value replaces a lower one of the same name.
    virtual int getProperties(UPropertyList& properties) = 0;

    // Bytes received and sent by this layer (or, for framing layers, by their transport).
    virtual int getStatistics(int64_t& bytesReceived, int64_t& bytesSent) = 0;
    virtual void resetStatistics() = 0;

    // Bytes accepted by Write and not yet handed to the network.
    virtual int64_t getBufferedBytes() = 0;

    // Hands a data pump's context to the layer (null withdraws it). The pointer is not owned.
    virtual void attachIOContext(void* context) = 0;

    // Stores the handler in this layer and every layer below. The handler is not owned.
    virtual int setEventHandler(IUEventHandler* handler) = 0;

    // Descriptors to wait on; -1 when the stack has none.
    virtual int getReadHandle() = 0;
    virtual int getWriteHandle() = 0;

    // Non-zero when the stack uses overlapped input and output.
    virtual int getOverlappedIO() = 0;

    // No layer answers it; 0.
    virtual int reservedQuery() = 0;

    // Records the owner in this layer and every layer below. Without a transport the
    // previous owner is returned. The owner is not owned.
    virtual IUChannel* setOwner(IUChannel* owner) = 0;
    virtual IUChannel* getOwner() = 0;

    // The layer below; not owned, never deleted by this layer.
    virtual void setTransport(IUChannel* transport) = 0;
    virtual IUChannel* getTransport() = 0;

    // Update form of setProperties: with `full` true the same as setProperties(list);
    // with `full` false each layer takes the keys it can change while open and passes the
    // call on. A class that overrides one setProperties overload should bring the other
    // into scope with a using-declaration.
    virtual int setProperties(UPropertyList& properties, bool full) = 0;

    // Closes the layer (calls this layer's Close).
    virtual int Disconnect() = 0;

    // The next wait of a data pump in microseconds; negative on error.
    virtual int OnPushEvent() = 0;
};

// The forwarding base of every channel. Each default either answers from the state
// below or passes the call to the transport; with no transport it answers the value noted.
class IUChannelImpl : public IUChannel
{
public:
    // `transport` may be null (bottom layers). The event handler starts as g_pEventHandler.
    explicit IUChannelImpl(IUChannel* transport = nullptr);
    // Neither closes nor deletes the transport.
    ~IUChannelImpl() override;

    IUChannelImpl(const IUChannelImpl&) = delete;
    IUChannelImpl& operator=(const IUChannelImpl&) = delete;

    // Transport's Open (0 without calling it when it is open already; -1 without one).
    // Unless suspended: clears the last error, and sets the opened flag on success.
    int Open() override;
    // Transport's Close (-1 without one); unless suspended the opened flag is cleared.
    int Close() override;
    bool isOpened() override;
    // Forwards (-1). Positive results count as received when the buffer is not null.
    int Read(char* buffer, int size) override;
    // Forwards; non-negative results count as sent. Without a transport, or on a negative
    // result, the layer is marked closed (even when suspended) and the failure logged.
    int Write(const char* buffer, int offset, int length) override;
    int IOControl(int code, intptr_t arg1, intptr_t arg2) override;  // forwards (3)
    int setSuspended(bool suspended) override;
    int shutdown(int how) override;                                    // forwards (0)
    // -1 when this layer's isOpened is false; else forwards (0).
    int isAvailable(int timeoutMs) override;
    // -1 when this layer's isOpened is false; else forwards (0).
    int isWritable() override;
    int getLastErrorCode() override;                                   // own, else forwards (0)
    CString getLastErrorText() override;                               // own, else forwards ("")
    int setProperties(UPropertyList& properties) override;             // forwards (0)
    int getProperties(UPropertyList& properties) override;             // forwards (0)
    int getStatistics(int64_t& bytesReceived, int64_t& bytesSent) override;
    void resetStatistics() override;
    int64_t getBufferedBytes() override;                               // forwards (0)
    void attachIOContext(void* context) override;                      // ignored
    int setEventHandler(IUEventHandler* handler) override;             // stores, forwards (0)
    int getReadHandle() override;                                      // forwards (-1)
    int getWriteHandle() override;                                     // forwards (-1)
    int getOverlappedIO() override;                                    // forwards (0)
    int reservedQuery() override;                                      // forwards (0)
    IUChannel* setOwner(IUChannel* owner) override;
    IUChannel* getOwner() override;
    void setTransport(IUChannel* transport) override;
    IUChannel* getTransport() override;
    int setProperties(UPropertyList& properties, bool full) override;
    int Disconnect() override;
    int OnPushEvent() override;                                        // forwards (0)

    IUEventHandler* getEventHandler() const { return m_pEventHandler; }

protected:
    // True when this layer keeps an error of its own (code neither 0 nor -1).
    bool hasOwnError() const { return m_iLastError != 0 && m_iLastError != -1; }
    void setLastError(int code, const char* text);
    void clearLastError();
    // For layers that count nothing themselves: the transport's counters, zeros without one.
    int getTransportStatistics(int64_t& bytesReceived, int64_t& bytesSent);

    IUEventHandler* m_pEventHandler;
    IUChannel* m_iTransport;
    IUChannel* m_pOwner;
    // Written by Close, which another thread may call while Open waits.
    std::atomic<bool> m_bOpened;
    bool m_bSuspended;
    int64_t m_nBytesReceived;
    int64_t m_nBytesSent;
};
