// The PPP emulation channel: plays the client end of a PPP link (LCP, IPCP, IPV6CP; RFC
// 1661, 1332, 5072) with the gateway inside Trelk frames, so that the layer above exchanges
// plain IP packets. It sits on a UTrelkFramePacketizerChannel, which hands it one Trelk
// frame per Read and takes one per Write.
//
// The class is split by concern, one source each:
//   UTrelkPPPOptionSets.cpp    the three option sets (options themselves: UTrelkPPPOptions)
//   UTrelkPPPNegotiation.cpp   Configure-Request judging and Ack/Nak/Reject processing
//   UTrelkPPPFraming.cpp       control frames in and out of Trelk frames
//   UTrelkPPPEngine.cpp        phases, the RFC 1661 automaton, restart timer, connection
//   UTrelkPPPMessages.cpp      received control messages and the messages this side sends
//
// Not synchronised: one thread at a time (see interfaces.h).
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>

#include "Array.h"
#include "AutoMemory.h"
#include "PPPAutomaton.h"
#include "PPPHeader.h"
#include "String.h"
#include "ULogRateLimit.h"
#include "UTrelkPPPOptions.h"
#include "interfaces.h"

/// Control-message codes (RFC 1661 section 5).
enum PPP_CODE : uint8_t
{
    PPP_CODE_VENDOR = 0,
    PPP_CODE_CONFIGURE_REQUEST = 1,
    PPP_CODE_CONFIGURE_ACK = 2,
    PPP_CODE_CONFIGURE_NAK = 3,
    PPP_CODE_CONFIGURE_REJECT = 4,
    PPP_CODE_TERMINATE_REQUEST = 5,
    PPP_CODE_TERMINATE_ACK = 6,
    PPP_CODE_CODE_REJECT = 7,
    PPP_CODE_PROTOCOL_REJECT = 8,
    PPP_CODE_ECHO_REQUEST = 9,
    PPP_CODE_ECHO_REPLY = 10,
    PPP_CODE_DISCARD_REQUEST = 11,
};

/// The name of a code for log lines ("Configure-Request"), or "Unknown".
const char* PPPCodeName(unsigned code);

/// Verdicts of ValidateRequest.
enum PPP_VERDICT : int
{
    PPP_VERDICT_ACK = 0,       ///< acceptable: a Configure-Ack is due
    PPP_VERDICT_NAK = 1,       ///< a Configure-Nak is prepared in the reply buffer
    PPP_VERDICT_REJECT = 2,    ///< a Configure-Reject is prepared in the reply buffer
    PPP_VERDICT_MALFORMED = 3, ///< malformed request or failure: nothing to send
};

/// LCP option types this side negotiates.
constexpr uint16_t LCP_OPTION_MRU = 1;
constexpr uint16_t LCP_OPTION_ACCM = 2;
constexpr uint16_t LCP_OPTION_PFC = 7;
constexpr uint16_t LCP_OPTION_ACFC = 8;
constexpr uint16_t IPCP_OPTION_IP_ADDRESS = 3;
constexpr uint16_t IPV6CP_OPTION_INTERFACE_ID = 1;

/// One control protocol: its options and its automaton's members.
struct PPPProtocolRecord
{
    const char* m_pszName = nullptr;
    uint16_t m_nProtocol = 0;
    uint8_t m_nIdentifier = 0;           ///< of the last Configure-Request / Echo-Request sent
    int m_nState = 0;                    ///< automaton state (Initial)
    CArray<XCP_OPTION*, XCP_OPTION*> m_options;
    int m_nRestartCounter = 0;
    unsigned long long m_nRestartDeadline = 0;  ///< monotonic ms (nowMs); 0 = timer off
    int m_nNakCount = 0;                 ///< Configure-Naks this side sent
    int m_nFailuresReceived = 0;         ///< Configure-Naks and -Rejects received since the
                                         ///< negotiation started (entering Req-Sent, Ack-Rcvd or
                                         ///< Ack-Sent from another state)
    std::bitset<256> m_requested;        ///< option types of the last Configure-Request sent
    bool m_bDisabled = false;

    /// Zeroes the engine's members (state Initial, timer off, counters 0, enabled).
    void resetEngine();
};

class UTrelkPPPEmulationChannel : public IUChannelImpl
{
public:
    static constexpr int kBufferSize = 7500;     ///< each of the four frame buffers
    static constexpr int kLCP = 0, kIPCP = 1, kIPV6CP = 2;
    static constexpr int kDefaultMRU = 1500;
    /// Configure-Naks and -Rejects one protocol may receive in one negotiation before it fails.
    static constexpr int kMaxConfigureFailures = 10;

    explicit UTrelkPPPEmulationChannel(IUChannel* transport);
    ~UTrelkPPPEmulationChannel() override;

    static constexpr int kIOControlEcho = 0;    ///< IOControl code: send an LCP Echo-Request
    static constexpr uint32_t kFamilyIPv4 = 2;  ///< address-family word of "UseTUNPacketInfo"
    static constexpr uint32_t kFamilyIPv6 = 10;

    int getType() override { return CHANNEL_TYPE_PPP_EMULATION; }

    // --- channel operations (UTrelkPPPEmulationChannel.cpp) --------------------------------
    /// Builds fresh option sets and negotiates the whole link before it returns (about 40 s
    /// at most): 0, or negative with the transport shut down and closed. 0 at once when open.
    int Open() override;
    /// Closes the transport (no Terminate-Request is sent); 0.
    int Close() override;
    /// One IP packet per call, preceded by its 4-byte big-endian family (2 or 10) with
    /// "UseTUNPacketInfo": its size; 0 for a control frame the engine handled or a frame that
    /// could not be parsed or whose network protocol is not open (the buffer untouched);
    /// CHANNEL_PEER_CLOSED outside the Network phase (the transport untouched) except while
    /// LCP terminates, when control frames are still handled (0); other negative results on
    /// failure.
    int Read(char* buffer, int size) override;
    /// One IP packet (with the family word when "UseTUNPacketInfo"), framed with the
    /// negotiated compressions: the transport's answer, 0 for an empty packet, the count for a
    /// packet dropped (its network protocol is closed, or it is larger than the peer's MRU:
    /// counted in "PPP_OVERSIZE_DROPPED" and logged at most once a second),
    /// CHANNEL_PEER_CLOSED outside the Network phase, CHANNEL_FAILED otherwise.
    int Write(const char* buffer, int offset, int length) override;
    /// kIOControlEcho sends an LCP Echo-Request (0; CHANNEL_PEER_CLOSED outside the Network
    /// phase); CHANNEL_IOCTL_STOP requests a stop (as RequestStop) and goes on to the
    /// transport, as other codes do.
    int IOControl(int code, intptr_t arg1, intptr_t arg2) override;
    /// CHANNEL_FAILED when not open, 0 outside the Network phase, else the transport's answer.
    int isWritable() override;
    /// The data pump's turn: while LCP terminates, runs the restart timer and answers the
    /// microseconds to its next expiry (or the transport's sooner answer); CHANNEL_PEER_CLOSED
    /// once the link of an open channel has ended; otherwise the transport's answer.
    int OnPushEvent() override;
    /// "NegotiateIPCPv6", "UseTUNPacketInfo", "LCP_LOCAL_MRU" (at most
    /// LCPMRUOption::kLargestMRU), "IPCPV6_IFACEID" (base64); absent keys take their defaults
    /// (false, true, 1500, unchanged). Then the transport's answer.
    int setProperties(UPropertyList& properties) override;
    /// Update form: only the keys present change.
    int setProperties(UPropertyList& properties, bool full) override;
    /// The transport's items, then "X-PPP-client-IPv4", "X-PPP-server-IPv4",
    /// "X-PPP-client-IPv6-LL", "X-PPP-server-IPv6-LL", "LCP_PEERMRU", "LCP_LOCAL_MRU",
    /// "NegotiateIPCPv6", "PPP_OVERSIZE_DROPPED".
    int getProperties(UPropertyList& properties) override;
    int getStatistics(int64_t& bytesReceived, int64_t& bytesSent) override;
    /// Decodes base64 `text` into the interface identifier (empty: no change).
    void SetInterfaceIdentifier(const char* text);
    /// Shuts the transport down both ways and closes it; 0.
    int CloseTransport();
    /// Phase Dead, restart period 2, magic number 0, fresh option sets.
    void InitNegotiation();

    // --- option sets (UTrelkPPPOptionSets.cpp) ---------------------------------------------
    /// Build one set as configured (MRU from the local MRU, interface identifier when it has
    /// 8 bytes), naming the record and resetting its engine members.
    void BuildLCPOptions();
    void BuildIPCPOptions();
    void BuildIPV6CPOptions();
    /// Empties the four address texts and deletes every option of the three records.
    void ReleaseOptions();
    /// True when the record's first option of `type` exists and is not rejected.
    bool IsOptionEnabled(int protocolIndex, uint16_t type);

    // --- negotiation (UTrelkPPPNegotiation.cpp) --------------------------------------------
    /// Judges the options of a Configure-Request of the gateway and prepares the Nak or
    /// Reject in the reply buffer (reply length set; 8 for an Ack, 0 after a failure).
    int ValidateRequest(PPPProtocolRecord& record, uint8_t identifier, const unsigned char* options, int length);
    /// Applies a Configure-Ack (2), -Nak (3) or -Reject (4) of the gateway: 0, or -1 when an
    /// acknowledged value differs from ours or the list is malformed.
    int ProcessRCX(PPPProtocolRecord& record, uint8_t code, const unsigned char* options, int length);
    /// One option of this side's Configure-Request at `out`: bytes written, or negative.
    int AddRequestOption(XCP_OPTION& option, unsigned char* out, unsigned room);
    /// One option of a Nak or Reject at `out`: bytes written (== length), or negative.
    int AddReplyOption(unsigned type, unsigned length, const unsigned char* value, unsigned char* out, unsigned room);

    // --- control-frame framing (UTrelkPPPFraming.cpp) --------------------------------------
    /// Where the PPP protocol field of a Trelk frame starts and what it says; false (logged)
    /// for a frame that cannot be used.
    bool GetProtocol(const unsigned char* frame, unsigned length, uint16_t& protocol, unsigned& offset,
                     unsigned char& compressed);
    /// Reads one frame and copies its PPP part from the protocol field on: the bytes
    /// copied, 0 when nothing usable was read, -1 on failure.
    int XCPRead(unsigned char* destination, unsigned capacity, uint16_t* protocol);
    /// The header of a control message: the uncompressed PPP header of `protocol`, then code,
    /// identifier and length field (code to end of message), all big-endian.
    static void WriteControlHeader(unsigned char* out, uint16_t protocol, uint8_t code, uint8_t identifier,
                                   uint16_t length);
    /// Frames `length` bytes of `message` from `offset` into one Trelk frame and writes it:
    /// the transport's answer, or -1 when the frame cannot be built.
    int XCPWrite(const unsigned char* message, unsigned offset, unsigned length);

    // --- engine (UTrelkPPPEngine.cpp) -------------------------------------------------------
    /// Runs `event` through the record's automaton: the result of the last action run (the
    /// first negative one stops the cell); -1 (logged) without a record.
    int SendEvent(PPPProtocolRecord* record, int event);
    /// One action of the table for `record`; 0 for Null and unknown numbers.
    int DispatchAction(PPPProtocolRecord& record, int action);
    /// Moves the link phase, giving the network protocols Up or Down and LCP Up as RFC 1661
    /// says; Authenticate passes straight on to Network.
    int ChangePhase(int phase);
    /// Gives TO+ or TO- to every record whose restart timer ran out; the last result.
    int CheckForTimerExpiry();
    /// Opens the transport and negotiates until IPCP (and IPV6CP when asked) are up, the
    /// gateway rejected them, the 40-second limit passes or a stop is requested: 0 on
    /// success, negative on failure.
    int beginConnection();
    /// Asks a running Open to give up at its next wait or message; any thread may call it.
    void RequestStop() { m_bStopRequested = true; }

    // --- control messages (UTrelkPPPMessages.cpp) ------------------------------------------
    /// Handles every control frame waiting: 0 when none is left, the result of the message
    /// that completed the negotiation, or -1 when reading failed.
    int ReadControlMessage();
    /// The message in the control buffer (from its protocol field, `length` bytes): handled
    /// by its protocol's record, or Protocol-Rejected when LCP is open and the protocol is no
    /// data protocol.
    int ProcessControlMessage(uint16_t protocol, unsigned length);
    /// Checks the header of one message of `record` and turns it into an event.
    int NegotiateData(PPPProtocolRecord& record, const unsigned char* message, unsigned length);
    int SendConfigRequest(PPPProtocolRecord& record);
    /// Acknowledges the request in the control buffer and keeps its values as remote values.
    int SendConfigAck(PPPProtocolRecord& record);
    /// 0 after a successful write, the write's negative result after a failed one.
    int SendTerminateAck(PPPProtocolRecord& record);
    /// A Terminate-Request carrying the reason of the close (empty: none).
    int SendTerminateRequest(PPPProtocolRecord& record);
    int SendEchoRequest(PPPProtocolRecord& record);
    int SendEchoReply(PPPProtocolRecord& record);

    // --- state read by tests and the engine -------------------------------------------------
    PPPProtocolRecord& record(int index) { return m_records[index]; }
    LCPMRUOption* mruOption() { return m_pMRUOption; }
    unsigned char* replyBuffer() { return static_cast<unsigned char*>(m_replyBuffer.m_pBuffer); }
    int replyLength() const { return m_nReplyLength; }
    int phase() const { return m_nPhase; }
    int restartPeriod() const { return m_nRestartPeriod; }
    int16_t peerMRU() const { return m_nPeerMRU; }
    int16_t localMRU() const { return m_nLocalMRU; }
    const CString& clientIPv4() const { return m_strClientIPv4; }
    const CString& serverIPv4() const { return m_strServerIPv4; }
    /// Why the link left the way to Opened during Open (empty while it has not).
    const CString& linkEndCause() const { return m_strLinkEndCause; }
    void setNegotiateIPV6CP(bool on) { m_bNegotiateIPV6CP = on; }

    /// Gives the four frame buffers their 7500 bytes (zero-filled).
    void allocateBuffers();

protected:
    /// The clock of the restart timer and the connection limit (monotonic milliseconds) and
    /// the wait for the gateway's data: a seam only tests replace.
    virtual unsigned long long nowMs();
    virtual int waitForData(int timeoutMs);

    /// In the Network phase with no network protocol still negotiating.
    bool negotiationDone();
    /// A network protocol is Opened.
    bool networkUp();
    /// The record of a network protocol that is enabled and neither finished nor going down.
    bool networkProtocolAlive(const PPPProtocolRecord& record) const;
    /// After a network protocol's cell: LCP closes when no network protocol is left.
    int closeLinkWithoutNetwork();
    /// Notes the first cause that ended the link during Open.
    void noteLinkEnd(const CString& cause);
    /// Gives up the negotiation: logged with the protocol's name, LCP closed (Terminate-Request).
    int failNegotiation(PPPProtocolRecord& record, const CString& cause);
    /// A Configure-Reject holding exactly options of the last request (RFC 1661 5.4).
    bool isValidReject(PPPProtocolRecord& record, const unsigned char* options, int length);
    bool isNetworkRecord(const PPPProtocolRecord& record) const { return &record != &m_records[kLCP]; }
    /// The connection's 40 seconds are over (false outside beginConnection).
    bool connectLimitPassed();
    /// Empties the address texts of a network protocol that left Opened (none for LCP).
    void forgetAddresses(const PPPProtocolRecord& record);
    int lcpUp();
    int ipcpUp();
    int ipv6cpUp();
    int sendEcho(PPPProtocolRecord& record, uint8_t code, uint8_t identifier);
    /// The network protocol of data `protocol` (0x0021, 0x0057) is Opened.
    bool protocolOpen(uint16_t protocol);
    /// The identifier of the message in the control buffer.
    uint8_t receivedIdentifier();
    /// Throws UException with CHANNEL_PEER_CLOSED outside the Network phase.
    void requireNetworkPhase(const char* function);
    void readSettings(UPropertyList& properties, bool full);
    /// Counts a local packet of `packet` bytes too large for the peer and logs it, rate-limited.
    void dropOversizePacket(int packet);

    std::atomic<bool> m_bStopRequested;
    bool m_bNegotiateIPV6CP;
    bool m_bTUNPacketInfo;
    AutoMemory m_interfaceId;
    AutoMemory m_readBuffer;
    AutoMemory m_writeBuffer;
    AutoMemory m_controlBuffer;
    AutoMemory m_replyBuffer;
    AutoMemory m_requestBuffer;  ///< this side's Configure-Requests, apart from prepared replies
    int m_nReplyLength;
    int m_nPhase;
    int m_nRestartPeriod;
    uint64_t m_nMagicNumber;
    CString m_strClientIPv4;
    CString m_strServerIPv4;
    CString m_strClientIPv6LL;
    CString m_strServerIPv6LL;
    CString m_strLinkEndCause;
    CString m_strTerminateReason;  ///< data of the Terminate-Requests this side sends
    int16_t m_nPeerMRU;
    int16_t m_nLocalMRU;
    PPPProtocolRecord m_records[3];
    LCPMRUOption* m_pMRUOption;
    unsigned long long m_nConnectDeadline;  ///< monotonic ms; 0 outside beginConnection
    unsigned long long m_nOversizeDropped;  ///< local packets larger than the peer's MRU
    ULogRateLimit m_oversizeLog;            ///< one line a second for them
};
