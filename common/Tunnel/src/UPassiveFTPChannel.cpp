/*
 * Sits on an FTP control connection and redirects passive-mode data connections through a tunnel
 * server. Write sees the client send PASV or EPSV and records it in m_nPassiveState. The next Read
 * clears that state and rewrites the server's 227 or 229 reply. The rewrite asks the tunnel
 * server, in one request line and one answer line, to open a tunnel to the remote host's port, and
 * then puts the returned local address and port into the reply in place of the server's. Replies
 * are edited in place inside the caller's buffer, within room that Read holds back.
 */
#include "UPassiveFTPChannel.h"

#include <cstring>

#include "ChannelProperties.h"
#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "ULogEscape.h"
#include "USocket.h"
#include "m_strings.h"
#include "str_helper.h"

namespace {

// Source names and texts used when logging and throwing.
const char kReadFunction[] = "UPassiveFTPChannel::Read()";
const char kTunnelFunction[] = "UPassiveFTPChannel::_openNewTunnel()";
const char kConnectError[] = "UPassiveFTPChannel::_openNewTunnel() - skt.connect error()";
// Sent as the type item of every tunnel request.
const char kTunnelType[] = "3";
// An address that stands for "the FTP server itself".
const char kServerItself[] = "127.555.555.555";

// Matches ASCII digits only, with no dependence on locale.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Counts the digits at the start, e.g. 3 for "227 Entering...".
int leadingDigits(const char* bytes, int length)
{
    int k = 0;
    while (k < length && isDigit(bytes[k]))
        ++k;
    return k;
}

// Whether a value may stand in the request line: no item or line separators, no control byte.
bool fitsRequest(const char* value, bool allowEquals)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p) {
        if (*p < 0x20 || *p == 0x7F || *p == '&' || (*p == '=' && !allowEquals))
            return false;
    }
    return true;
}

// Replaces length bytes at `at` of the reply by `text` unless the reply would outgrow capacity.
bool replaceInReply(char* buffer, int& length, int capacity, int at, int replaced, const CString& text)
{
    const int textLength = text.GetLength();
    const long grown = static_cast<long>(length) - replaced + textLength;
    if (grown > capacity)
        return false;
    std::memmove(buffer + at + textLength, buffer + at + replaced, static_cast<size_t>(length - at - replaced));
    std::memcpy(buffer + at, (const char*)text, static_cast<size_t>(textLength));
    length = static_cast<int>(grown);
    return true;
}

void logReplyError(const char* text, const std::string& value)
{
    ULOG_ERROR(kReadFunction, formatMessage("%1, %2", text, value.c_str()));
}

}  // namespace

UPassiveFTPChannel::UPassiveFTPChannel(IUChannel* transport)
    : IUChannelImpl(transport), m_nTunnelServerPort(0), m_nPassiveState(PassiveNone),
      m_nAnswerTimeoutMs(kAnswerTimeoutMs)
{
}

UPassiveFTPChannel::~UPassiveFTPChannel() = default;

int UPassiveFTPChannel::getType() { return CHANNEL_TYPE_PASSIVE_FTP; }

// '&' in Params becomes '|' so that it cannot split the tunnel request into items. The transport
// still receives every property even when the port is refused. The result is -1 for a refused port
// or a missing transport.
int UPassiveFTPChannel::setProperties(UPropertyList& properties)
{
    CString params = properties.getValue("Params", "");
    params.Replace('&', '|');
    m_params.setProperty("params", params);
    m_params.setProperty("compression", properties.getValue("CompressionString", ""));
    m_params.setProperty("ntfy_wnd", properties.getValue("NtfyWndHandle", ""));
    m_params.setProperty("iSessionResourceID", properties.getValue("iSessionResourceID", ""));
    m_strTunnelServerHost = properties.getValue("TunnelServerHost", "");
    unsigned short port = 0;
    const bool portOk = SReadPortProperty(properties, "TunnelServerPort", &port);
    m_nTunnelServerPort = port;
    m_strRemoteHost = properties.getValue("RemoteHost", "");
    m_strLocalHost = properties.getValue("LocalHost", "");
    const int result = m_iTransport != nullptr ? m_iTransport->setProperties(properties) : -1;
    if (!portOk) {
        ULOG_ERROR("UPassiveFTPChannel::setProperties()", "TunnelServerPort above 65535 refused");
        return -1;
    }
    return result;
}

// Any write that returns 0 or less marks the channel closed. The command counts only when it
// starts the chunk and ends in CRLF. Any other write clears the state, so only the reply to the
// latest command can be rewritten. The count adds the requested length.
int UPassiveFTPChannel::Write(const char* buffer, int offset, int length)
{
    const int result = m_iTransport != nullptr ? m_iTransport->Write(buffer, offset, length) : -1;
    if (result <= 0) {
        m_bOpened = false;
        return result;
    }
    m_nBytesSent += length;
    const char* chunk = buffer + offset;
    if (length >= 6 && std::memcmp(chunk, "PASV\r\n", 6) == 0) {
        m_nPassiveState = PassivePASV;
        ERRORLOGLEVEL48("UPassiveFTPChannel:Write: requested FTP passive mode\n");
    } else if (length >= 6 && std::memcmp(chunk, "EPSV\r\n", 6) == 0) {
        m_nPassiveState = PassiveEPSV;
        ERRORLOGLEVEL48("UPassiveFTPChannel:Write: requested extended passive mode (EPSV)\n");
    } else {
        m_nPassiveState = PassiveNone;
    }
    return result;
}

// When capacity is at least kMinRewriteCapacity, kRewriteRoom bytes are held back so that a
// rewrite can lengthen the reply. A smaller buffer is filled completely and its PASV reply is left
// as it is. The state is cleared before rewriting, so each command affects only one reply, even
// when that reply fails to parse.
int UPassiveFTPChannel::Read(char* buffer, int capacity)
{
    const int size = capacity >= kMinRewriteCapacity ? capacity - kRewriteRoom : capacity;
    int length = m_iTransport != nullptr ? m_iTransport->Read(buffer, size) : -1;
    if (length <= 0)
        return length;
    return UGuard(UCATCH_SITE("UPassiveFTPChannel::Read() - EXCEPTION", "Read"), nullptr, [&]() {
        if (buffer != nullptr && m_nPassiveState == PassivePASV) {
            m_nPassiveState = PassiveNone;
            if (capacity >= kMinRewriteCapacity && length > 16)
                rewritePASV(buffer, length, capacity);
        } else if (buffer != nullptr && m_nPassiveState == PassiveEPSV) {
            ULOG_DETAIL(kReadFunction, "EPSV enter");
            m_nPassiveState = PassiveNone;
            rewriteEPSV(buffer, length, capacity);
        }
        m_nBytesReceived += length;
        return length;
    });
}

void UPassiveFTPChannel::rewritePASV(char* buffer, int& length, int capacity)
{
    // "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the status, then six digit groups each
    // followed by exactly one separator byte, all read inside the reply.
    const int k = leadingDigits(buffer, length);
    // A reply needs the status 227 and at least 14 more bytes.
    if (k != 3 || std::memcmp(buffer, "227", 3) != 0 || k + 13 >= length)
        return;
    int first = k;
    while (first < length && !isDigit(buffer[first]))
        ++first;
    CString address;
    unsigned int high = 0, low = 0;
    int position = first;
    for (int group = 0; group < 6; ++group) {
        if (position >= length || !isDigit(buffer[position]))
            return;
        const int start = position;
        unsigned int modulo = 0;  // the group's value mod 256, whatever its number of digits
        while (position < length && isDigit(buffer[position]))
            modulo = (modulo * 10 + static_cast<unsigned>(buffer[position++] - '0')) % 256;
        if (group < 4) {
            if (group > 0)
                address += '.';
            address += CString(buffer + start, position - start);
        } else if (group == 4) {
            high = modulo;
        } else {
            low = modulo;
        }
        if (group < 5)
            ++position;  // the separator, whatever byte it is
    }
    // At least one byte, such as the closing parenthesis, must follow the last group.
    const int end = position;
    if (end >= length)
        return;

    if (m_strRemoteHost.IsEmpty()) {
        ULOG_WARNING(kReadFunction, "PASV reply left unchanged: no RemoteHost to open the data tunnel to");
        return;
    }
    // A mismatch is only logged: the tunnel always goes to RemoteHost.
    if (std::strcmp(address, kServerItself) != 0 && std::strcmp(address, m_strRemoteHost) != 0)
        ULOG_WARNING(kReadFunction, formatMessage("%1, %2", "PASV reply names another address; the data tunnel "
                                                            "goes to the server's own host",
                                                  SEscapeForLog(address).c_str()));

    // high and low are each below 256, so 4 and 1 give 1025 with no overflow.
    unsigned short port = static_cast<unsigned short>(high * 256 + low);
    CString localHost = m_strLocalHost;
    // port is passed both as the target port and as the requested local port, so on success it
    // holds the local port the tunnel server returned.
    if (!_openNewTunnel(m_strRemoteHost, port, localHost, port))
        return;
    bool dotted = false;
    // Only a dotted IPv4 address can be written in PASV's comma form.
    strIPtoDWORD(localHost, 0, &dotted);
    if (!dotted) {
        ULOG_ERROR(kReadFunction, formatMessage("%1, %2", "tunnel server's local_host is no IPv4 address",
                                                SEscapeForLog(localHost).c_str()));
        return;
    }
    CString text = localHost;
    text.Replace('.', ',');
    text += SFormat(",%hu,%hu", static_cast<unsigned short>(port / 256), static_cast<unsigned short>(port % 256));
    ERRORLOGLEVEL48("UPassiveFTPChannel::Read:Entering passive mode on %s\n", (const char*)text);
    replaceInReply(buffer, length, capacity, first, end - first, text);
}

void UPassiveFTPChannel::rewriteEPSV(char* buffer, int& length, int capacity)
{
    // "229 Entering Extended Passive Mode (|||port|)".
    if (capacity - length < 4 || length < 11) {
        ULOG_ERROR(kReadFunction, formatMessage("%1, %2", "Not enough space to process resonse (buffer size in bytes)",
                                                length));
        return;
    }
    const int k = leadingDigits(buffer, length);
    if (k == length) {
        ULOG_ERROR(kReadFunction, "failed to read status code");
        return;
    }
    if (k != 3 || std::memcmp(buffer, "229", 3) != 0) {
        logReplyError("status code rejected (code)", SEscapeForLog(buffer, static_cast<size_t>(k)));
        return;
    }
    const char* open = static_cast<const char*>(std::memchr(buffer + k, '(', static_cast<size_t>(length - k)));
    const char* close = open ? static_cast<const char*>(std::memchr(open + 1, ')', static_cast<size_t>(
                                                                                       buffer + length - open - 1)))
                             : nullptr;
    const long inner = open && close ? close - open - 1 : 0;
    // Between the parentheses there must be three equal delimiters, 2 to 6 digits and the same
    // delimiter again; "(|||5000|)" has 8 bytes inside and gives port 5000.
    bool parsed = inner >= 6 && inner <= 10;
    const char delimiter = parsed ? open[1] : 0;
    parsed = parsed && open[2] == delimiter && open[3] == delimiter && close[-1] == delimiter;
    long port = 0;
    for (const char* p = open ? open + 4 : nullptr; parsed && p < close - 1; ++p) {
        parsed = isDigit(*p);
        port = port * 10 + (*p - '0');
    }
    // At most six digits fit: a value above 65535 is no port and is never cut to 16 bits.
    if (!parsed || port > 0xFFFF) {
        logReplyError("cannot parse port information (buffer)", SEscapeForLog(buffer, static_cast<size_t>(length - 1)));
        return;
    }
    if (m_strRemoteHost.IsEmpty()) {
        ULOG_WARNING(kReadFunction, "EPSV reply left unchanged: no RemoteHost to open the data tunnel to");
        return;
    }
    CString localHost = m_strLocalHost;
    unsigned short localPort = static_cast<unsigned short>(port);
    // localPort asks for the same port and receives the tunnel server's choice.
    if (!_openNewTunnel(m_strRemoteHost, static_cast<unsigned short>(port), localHost, localPort)) {
        ULOG_ERROR(kReadFunction, formatMessage("%1, %2, %3", "fail to open tunnel (dst host, dst port)", m_strRemoteHost,
                                                static_cast<int>(port)));
        return;
    }
    // Only the digits are replaced, and only when the tunnel's port differs; the reply's length
    // changes by the difference in digit count.
    if (localPort != port) {
        const int digitsAt = static_cast<int>(open + 4 - buffer);
        const int digits = static_cast<int>(close - 1 - (open + 4));
        replaceInReply(buffer, length, capacity, digitsAt, digits, toString(static_cast<unsigned int>(localPort)));
    }
    ULOG_DETAIL(kReadFunction, formatMessage("Entering extended passive mode EPSV [%1]:%2 -> [%3]:%4", m_strRemoteHost,
                                             static_cast<int>(port), SEscapeForLog(localHost).c_str(),
                                             static_cast<unsigned int>(localPort)));
}

// Every value is checked before anything is sent; an empty result means the request was refused
// and no connection is made. The fixed items come first, followed by m_params joined with '&' and
// '=', and a CRLF ends the line.
CString UPassiveFTPChannel::buildRequest(const CString& host, unsigned short port, const CString& localHost,
                                         unsigned short localPort)
{
    bool fits = fitsRequest(host, false) && fitsRequest(localHost, false);
    for (int i = 0; fits && i < m_params.getCount(); ++i) {
        const UHashTableItem* item = m_params.getAt(i);
        fits = fitsRequest(item->m_strValue, std::strcmp(item->m_strName, "params") == 0);
    }
    if (!fits) {
        ULOG_ERROR(kTunnelFunction, "a value holds '&', '=' or a control byte: no tunnel request sent");
        return CString();
    }
    CString request = SFormat("cmd=open&type=%s&host=%s&port=%u&local_host=%s&local_port=%u&port_auto_increment=1&",
                              kTunnelType, (const char*)host, static_cast<unsigned>(port), (const char*)localHost,
                              static_cast<unsigned>(localPort));
    request += m_params.join('&', '=');
    request += "\r\n";
    return request;
}

bool UPassiveFTPChannel::ParseTunnelAnswer(const char* line, CString& localHost, unsigned short& localPort)
{
    UPropertyList items;
    UPropertyList::parsePairs(items, line, '&', '=');
    bool ok = false;
    const int result = toInt(items.getValue("result", ""), -1, &ok);
    unsigned short port = 0;
    if (!ok || result != 0 || !SReadPortProperty(items, "local_port", &port))
        return false;
    localHost = items.getValue("local_host", "");
    localPort = port;
    return true;
}

// Connects to the tunnel server, sends one line and reads one answer line. It then closes its
// sending side and reads once more so that the server closes first, before the socket is closed.
// Any exception, a refused request included, leaves opened false; on success localHost and
// localPort hold the server's values.
bool UPassiveFTPChannel::_openNewTunnel(const CString& host, unsigned short port, CString& localHost,
                                        unsigned short& localPort)
{
    bool opened = false;
    UGuard(UCATCH_SITE("UPassiveFTPChannel::_openNewTunnel() - EXCEPTION!", "_openNewTunnel"), nullptr, [&]() {
        CString request = buildRequest(host, port, localHost, localPort);
        if (request.IsEmpty())
            return;
        USocketEx socket;
        socket.setHost(m_strTunnelServerHost);
        socket.setPort(static_cast<unsigned short>(m_nTunnelServerPort));
        if (socket.connect(kConnectTimeoutSeconds) != 0 || socket.send(request, request.GetLength()) != request.GetLength())
            UTHROW(kTunnelFunction, "EXCEPTION - %s", kConnectError);
        CString answer = socket.readln(m_nAnswerTimeoutMs);
        socket.shutdown(1);
        socket.readln(m_nAnswerTimeoutMs);  // until the server closes its side
        socket.close(false);
        // A line cut short by the time limit or by the end of the stream counts as none.
        if (answer.IsEmpty() || answer[answer.GetLength() - 1] != '\n')
            UTHROW(kTunnelFunction, "EXCEPTION - %s", kConnectError);
        answer.TrimLeft();
        answer.TrimRight();
        if (!ParseTunnelAnswer(answer, localHost, localPort))
            UTHROW(kTunnelFunction, "UPassiveFTPChannel::_openNewTunnel() - error, server response=\"%s\"",
                   SEscapeForLog(answer).c_str());
        opened = true;
    });
    return opened;
}
