// The PPP emulation channel: plays the client end of a PPP link (LCP, IPCP, IPV6CP; RFC
// 1661, 1332, 5072) with the gateway inside Trelk frames, so that the layer above exchanges
// plain IP packets. It sits on a UTrelkFramePacketizerChannel, which hands it one Trelk
// frame per Read and takes one per Write.
//
// The class is split by concern, one source each:
//   UTrelkPPPOptionSets.cpp    the three option sets (options themselves: UTrelkPPPOptions)
//   UTrelkPPPNegotiation.cpp   Configure-Request judging and Ack/Nak/Reject processing
//   UTrelkPPPFraming.cpp       control frames in and out of Trelk frames
//
// Not synchronised: one thread at a time (see interfaces.h).
#pragma once

#include <cstdint>

#include "Array.h"
#include "AutoMemory.h"
#include "String.h"
#include "UTrelkPPPOptions.h"
#include "interfaces.h"

/// PPP protocol numbers.
constexpr uint16_t PPP_PROTOCOL_LCP = 0xC021;
constexpr uint16_t PPP_PROTOCOL_IPCP = 0x8021;
constexpr uint16_t PPP_PROTOCOL_IPV6CP = 0x8057;
constexpr uint16_t PPP_PROTOCOL_IPV4 = 0x0021;
constexpr uint16_t PPP_PROTOCOL_IPV6 = 0x0057;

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
    unsigned long long m_nRestartDeadline = 0;  ///< monotonic ms; 0 = timer off
    int m_nNakCount = 0;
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

    explicit UTrelkPPPEmulationChannel(IUChannel* transport);
    ~UTrelkPPPEmulationChannel() override;

    int getType() override { return CHANNEL_TYPE_PPP_EMULATION; }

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
    /// Frames `length` bytes of `message` from `offset` into one Trelk frame and writes it:
    /// the transport's answer, or -1 when the frame cannot be built.
    int XCPWrite(const unsigned char* message, unsigned offset, unsigned length);

    // --- state read by tests and the engine -------------------------------------------------
    PPPProtocolRecord& record(int index) { return m_records[index]; }
    LCPMRUOption* mruOption() { return m_pMRUOption; }
    unsigned char* replyBuffer() { return static_cast<unsigned char*>(m_replyBuffer.m_pBuffer); }
    int replyLength() const { return m_nReplyLength; }

    /// Gives the four frame buffers their 7500 bytes (zero-filled).
    void allocateBuffers();

protected:

    bool m_bStopRequested;
    bool m_bNegotiateIPV6CP;
    bool m_bTUNPacketInfo;
    AutoMemory m_interfaceId;
    AutoMemory m_readBuffer;
    AutoMemory m_writeBuffer;
    AutoMemory m_controlBuffer;
    AutoMemory m_replyBuffer;
    int m_nReplyLength;
    int m_nPhase;
    int m_nRestartPeriod;
    uint64_t m_nMagicNumber;
    CString m_strClientIPv4;
    CString m_strServerIPv4;
    CString m_strClientIPv6LL;
    CString m_strServerIPv6LL;
    int16_t m_nPeerMRU;
    int16_t m_nLocalMRU;
    PPPProtocolRecord m_records[3];
    LCPMRUOption* m_pMRUOption;
};
