/*
 * Builds each protocol's table of negotiable options (LCP, IPCP, IPV6CP) with their starting
 * values, resets a record's negotiation state, frees the tables, and reports whether a configured
 * option is still in use. Each record owns its heap-allocated XCP_OPTION objects: rebuilding or
 * releasing deletes the old ones first, and the cached MRU option pointer is cleared along with
 * them.
 */
#include "UTrelkPPPEmulationChannel.h"

#include <cstdint>

// Clears the counters, the set of requested types and the disabled flag, but leaves the option
// table and its values in place.
void PPPProtocolRecord::resetEngine()
{
    m_nIdentifier = 0;
    m_nState = 0;
    m_nRestartCounter = 0;
    m_nRestartDeadline = 0;
    m_nNakCount = 0;
    m_nFailuresReceived = 0;
    m_requested.reset();
    m_bDisabled = false;
}

namespace {

// Minimum and maximum length are both length, so the value must be exactly length - 2 bytes;
// default, local and remote values all start at value, and the record takes ownership of the new
// option.
template <class Option>
Option* appendOption(PPPProtocolRecord& record, const char* name, uint16_t type, uint16_t length, bool always,
                     const void* value, unsigned count)
{
    Option* option = new Option;
    option->Setup(name, type, length, length, always);
    option->SetDefaultValue(value, count);
    option->SetLocalValue(value, count);
    option->SetRemoteValue(value, count);
    const int at = record.m_options.GetSize();
    record.m_options.SetSize(at + 1);
    record.m_options[at] = option;
    return option;
}

// Deletes options left from an earlier build so a rebuild neither leaks nor duplicates entries,
// then names the record and resets its state.
void startRecord(PPPProtocolRecord& record, const char* name, uint16_t protocol)
{
    for (int i = 0; i < record.m_options.GetSize(); ++i)
        delete record.m_options[i];
    record.m_options.RemoveAll();
    record.m_pszName = name;
    record.m_nProtocol = protocol;
    record.resetEngine();
}

}  // namespace

void UTrelkPPPEmulationChannel::BuildLCPOptions()
{
    PPPProtocolRecord& lcp = m_records[kLCP];
    startRecord(lcp, "LCP", PPP_PROTOCOL_LCP);
    // The option value is big-endian: an MRU of 1500 becomes the bytes 0x05, 0xDC.
    const uint16_t mru = static_cast<uint16_t>(m_nLocalMRU);
    const unsigned char mruBytes[2] = {static_cast<unsigned char>(mru >> 8), static_cast<unsigned char>(mru & 0xFF)};
    const unsigned char accm[4] = {0, 0, 0, 0};
    // The MRU option alone is not always requested. The kept pointer refers into lcp's table and
    // is cleared by ReleaseOptions.
    m_pMRUOption = appendOption<LCPMRUOption>(lcp, "Maximum Receive Unit", LCP_OPTION_MRU, 4, false, mruBytes, 2);
    appendOption<LCPACCMOption>(lcp, "Asynchronous Control Character Map", LCP_OPTION_ACCM, 6, true, accm, 4);
    appendOption<XCP_OPTION>(lcp, "Protocol Field Compression", LCP_OPTION_PFC, 2, true, nullptr, 0);
    appendOption<XCP_OPTION>(lcp, "Address Control Field Compression", LCP_OPTION_ACFC, 2, true, nullptr, 0);
}

void UTrelkPPPEmulationChannel::BuildIPCPOptions()
{
    PPPProtocolRecord& ipcp = m_records[kIPCP];
    startRecord(ipcp, "IPCP", PPP_PROTOCOL_IPCP);
    const unsigned char address[4] = {0, 0, 0, 0};
    appendOption<IPCPIPAddressOption>(ipcp, "IP-Address", IPCP_OPTION_IP_ADDRESS, 6, true, address, 4);
}

void UTrelkPPPEmulationChannel::BuildIPV6CPOptions()
{
    PPPProtocolRecord& ipv6cp = m_records[kIPV6CP];
    startRecord(ipv6cp, "IPV6CP", PPP_PROTOCOL_IPV6CP);
    unsigned char id[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // A configured identifier is used only when it is exactly 8 bytes; otherwise the identifier
    // stays all zeros.
    if (m_interfaceId.m_pBuffer != nullptr && m_interfaceId.m_nSize == sizeof id) {
        const auto* configured = static_cast<const unsigned char*>(m_interfaceId.m_pBuffer);
        for (unsigned i = 0; i < sizeof id; ++i)
            id[i] = configured[i];
    }
    appendOption<IPV6CPInterfaceIDOption>(ipv6cp, "Interface Identifier", IPV6CP_OPTION_INTERFACE_ID, 10, true, id,
                                          sizeof id);
}

void UTrelkPPPEmulationChannel::ReleaseOptions()
{
    m_strClientIPv4.Empty();
    m_strServerIPv4.Empty();
    m_strClientIPv6LL.Empty();
    m_strServerIPv6LL.Empty();
    for (PPPProtocolRecord& record : m_records) {
        for (int i = 0; i < record.m_options.GetSize(); ++i)
            delete record.m_options[i];
        record.m_options.RemoveAll();
    }
    // The pointer referred into a table just deleted, so it is nulled.
    m_pMRUOption = nullptr;
}

bool UTrelkPPPEmulationChannel::IsOptionEnabled(int protocolIndex, uint16_t type)
{
    // Indexes outside kLCP..kIPV6CP report disabled rather than reading past m_records.
    if (protocolIndex < kLCP || protocolIndex > kIPV6CP)
        return false;
    const PPPProtocolRecord& record = m_records[protocolIndex];
    // An option counts as enabled until the peer rejects it; a type missing from the table counts
    // as disabled.
    for (int i = 0; i < record.m_options.GetSize(); ++i) {
        if (record.m_options[i]->m_nType == type)
            return !record.m_options[i]->m_bRejected;
    }
    return false;
}
