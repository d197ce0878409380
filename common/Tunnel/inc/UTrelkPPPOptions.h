// Negotiable PPP options (RFC 1661 option format: type byte, length byte counting both,
// value bytes) and the rules that judge the gateway's requests and answers for each.
//
// Every option keeps three values in wire byte order: the default it was built with, the
// local value (what this side requests) and the remote value (what the gateway requested and
// this side acknowledged). Option lengths always count the 2-byte header.
//
// Not synchronised: the options belong to one PPP emulation channel, used by one thread.
#pragma once

#include <cstdint>

#include "AutoMemory.h"
#include "HDLCCodec.h"
#include "PPPHeader.h"
#include "String.h"

/// The three judgements every option answers.
class INegotiateOption
{
public:
    /// One option of a Configure-Request of the gateway: true when acceptable. False asks for
    /// a Configure-Nak whose option has `replyLength` bytes (header included) and the value
    /// bytes written to `replyBytes`. The caller passes 255 and a zero-filled 255-byte buffer.
    virtual bool ValidateReq(uint16_t type, unsigned length, const unsigned char* value, unsigned& replyLength,
                             unsigned char* replyBytes) = 0;
    /// One option of a Configure-Nak of the gateway applied to this side's request; false
    /// when the suggestion was not taken.
    virtual bool ValidateNak(uint16_t type, unsigned length, const unsigned char* value) = 0;
    /// One option of a Configure-Ack: true when it carries exactly the local value.
    virtual bool ValidateAck(uint16_t type, unsigned length, const unsigned char* value) = 0;
};

class XCP_OPTION : protected INegotiateOption
{
public:
    XCP_OPTION();
    virtual ~XCP_OPTION();
    XCP_OPTION(const XCP_OPTION&) = delete;
    XCP_OPTION& operator=(const XCP_OPTION&) = delete;

    /// Base rule for every option: only the length is checked. A length outside the limits
    /// asks for the option at its required length, carrying the value bytes received (as
    /// many as fit, the rest zero).
    bool ValidateReq(uint16_t type, unsigned length, const unsigned char* value, unsigned& replyLength,
                     unsigned char* replyBytes) override;
    /// Base rule: true, nothing changes.
    bool ValidateNak(uint16_t type, unsigned length, const unsigned char* value) override;
    bool ValidateAck(uint16_t type, unsigned length, const unsigned char* value) override;
    /// An option of the gateway's request this side must reject rather than judge (the
    /// gateway asks for something this side cannot give); base rule: never.
    virtual bool RefusesReq(unsigned length, const unsigned char* value);
    /// "\nName: ...\nLocal Value: ...\nRemote Value: ...\nDefault Value: ...\nRejected: ...".
    virtual CString GetDescription();

    /// Stores the five fields; above a minimum length of 2 each value gets that many zero bytes
    /// less the header.
    void Setup(const char* name, uint16_t type, uint16_t minLength, uint16_t maxLength, bool alwaysRequest);
    /// Replaces `value` by `count` bytes; false (logged, value kept) when count does not fit
    /// the option's limits.
    bool SetValue(AutoMemory& value, const void* bytes, unsigned count);
    bool SetDefaultValue(const void* bytes, unsigned count) { return SetValue(m_defaultValue, bytes, count); }
    bool SetLocalValue(const void* bytes, unsigned count) { return SetValue(m_localValue, bytes, count); }
    bool SetRemoteValue(const void* bytes, unsigned count) { return SetValue(m_remoteValue, bytes, count); }

    const char* m_pszName;
    uint16_t m_nType;
    bool m_bAlwaysRequest;
    uint16_t m_nMinLength;
    uint16_t m_nMaxLength;
    AutoMemory m_defaultValue;
    AutoMemory m_localValue;
    AutoMemory m_remoteValue;
    bool m_bRejected;

protected:
    /// The length rule of ValidateReq.
    bool checkLength(unsigned length, const unsigned char* value, unsigned& replyLength, unsigned char* replyBytes);
};

/// LCP Maximum-Receive-Unit: requests are judged by calculateMRU, within kLargestMRU.
class LCPMRUOption : public XCP_OPTION
{
public:
    /// The largest MRU this side offers or agrees to: the largest packet the frame reader
    /// takes in, whose payload the longest PPP header shares. The gateway's larger packets
    /// would be skipped as frames over that limit; one value serves both ways of the link.
    static constexpr int kLargestMRU = trelkframe::kCheckMaxPayload - PPP_HEADER_MAX_LENGTH;

    /// The MRU rule (calculateMRU) with this side's local value, at most kLargestMRU: the
    /// result becomes the local, remote and default value; a request of another MRU gets it
    /// proposed in a Configure-Nak.
    bool ValidateReq(uint16_t type, unsigned length, const unsigned char* value, unsigned& replyLength,
                     unsigned char* replyBytes) override;
    /// Takes a suggested MRU from the floor of calculateMRU (576 or 1280) up to kLargestMRU;
    /// any other is refused (logged, false).
    bool ValidateNak(uint16_t type, unsigned length, const unsigned char* value) override;
    void SetIPv6Transport(bool ipv6) { m_bIPv6Transport = ipv6; }

    bool m_bIPv6Transport = false;
};

/// LCP Async-Control-Character-Map.
class LCPACCMOption : public XCP_OPTION
{
public:
    /// A counter-offer of the peer adds its control bytes to ours: the map this side asks for
    /// becomes the union of the two (RFC 1662 section 7.1), so the peer can acknowledge it.
    bool ValidateNak(uint16_t type, unsigned length, const unsigned char* value) override;
};

/// IPCP IP-Address.
class IPCPIPAddressOption : public XCP_OPTION
{
public:
    /// The gateway's own address is refused where ours would be (IsAssignableIPv4), and when
    /// it is ours: asking to be given one (0.0.0.0), this side has none to give.
    bool RefusesReq(unsigned length, const unsigned char* value) override;
    /// Takes the address offered unless IsAssignableIPv4 refuses it (logged, false).
    bool ValidateNak(uint16_t type, unsigned length, const unsigned char* value) override;
};

/// 0.0.0.0.
bool IsUnspecifiedIPv4(const unsigned char* address);
/// An address this side may take for its interface: not unspecified, loopback, multicast,
/// limited broadcast, nor `peer` (when `peer` is given and not unspecified).
bool IsAssignableIPv4(const unsigned char* address, const unsigned char* peer);

/// IPV6CP Interface-Identifier: the gateway's must be non-zero and differ from ours (RFC 5072).
class IPV6CPInterfaceIDOption : public XCP_OPTION
{
public:
    /// A zero or equal identifier is answered with a fresh random non-zero identifier that
    /// differs from the local one. Throws UException when the system has no random bytes.
    bool ValidateReq(uint16_t type, unsigned length, const unsigned char* value, unsigned& replyLength,
                     unsigned char* replyBytes) override;
    bool ValidateNak(uint16_t type, unsigned length, const unsigned char* value) override;
};

/// The MRU both sides use: client is this side's local MRU, server the gateway's request.
/// Below the floor (576, or 1280 over IPv6) the larger of the two, or 1500; never above
/// 16384. The fallbacks are logged at level 2.
int16_t calculateMRU(int16_t client, int16_t server, bool ipv6);

/// "fe80::xxxx:xxxx:xxxx:xxxx" of an 8-byte interface identifier.
CString FormatLinkLocalAddress(const unsigned char* identifier);
