// The passive-FTP layer of a stack that carries an FTP control connection.
//
// It watches the client's commands going down and the server's replies coming up. After the
// client wrote "PASV" it takes the next reply; a "227" reply names the data address and port:
// the layer asks the tunnel server for a data tunnel to that port and rewrites the reply to
// name the tunnel's local end instead. After "EPSV" it does the same with the port of a "229"
// reply. Everything else passes unchanged. Only the first piece read after the command is
// examined; a reply that cannot be used passes unchanged (EPSV problems are logged).
//
// The data tunnel always goes to the FTP server's own host ("RemoteHost"), with the reply's
// port: a hostile FTP server cannot make the tunnel server connect elsewhere by naming another
// address in its 227 reply (the difference is logged). Without a "RemoteHost" no tunnel is
// asked for and replies pass unchanged.
//
// The tunnel-server exchange: one request line over a new TCP connection, one answer line of
// name=value items back ("result" must be 0; "local_host", "local_port" name the local end).
// Values holding "&", CR, LF or another control byte (or "=", outside the "params" item, whose
// items are "name=value" pairs joined by "|") are never sent; each answer line is awaited
// for at most 30 seconds.
//
// Not synchronised: one thread uses the layer at a time. The tunnel-server exchange blocks the
// reading thread (connect at most 30 s, each answer line at most 30 s).
#pragma once

#include "String.h"
#include "UHashTable.h"
#include "interfaces.h"

class UPassiveFTPChannel : public IUChannelImpl
{
public:
    // Bytes of the read capacity kept free so that a rewrite can grow the reply.
    static constexpr int kRewriteRoom = 32;
    static constexpr int kMinRewriteCapacity = 64;
    static constexpr int kConnectTimeoutSeconds = 30;
    static constexpr int kAnswerTimeoutMs = 30000;

    // What the last successful Write asked for.
    enum PassiveState { PassiveNone = 0, PassivePASV = 1, PassiveEPSV = 2 };

    explicit UPassiveFTPChannel(IUChannel* transport);
    ~UPassiveFTPChannel() override;

    int getType() override;
    // The transport's Read of the capacity less kRewriteRoom (from kMinRewriteCapacity on),
    // the first reply after PASV or EPSV rewritten as above; the result never exceeds
    // `capacity`.
    int Read(char* buffer, int capacity) override;
    // The transport's Write; a result of 0 or less closes the layer. A chunk beginning with
    // exactly "PASV\r\n" or "EPSV\r\n" arms the rewrite of the next reply; any other disarms it.
    int Write(const char* buffer, int offset, int length) override;
    // Takes "Params" ('&' becomes '|'), "CompressionString", "NtfyWndHandle",
    // "iSessionResourceID", "TunnelServerHost", "TunnelServerPort", "RemoteHost", "LocalHost";
    // then passes the list on. A "TunnelServerPort" above 65535 is refused (-1).
    int setProperties(UPropertyList& properties) override;
    using IUChannelImpl::setProperties;

    // Asks the tunnel server for a tunnel to host:port. In: the local host and port wanted;
    // out, on true: the local end the server opened. Failures are logged; false.
    virtual bool _openNewTunnel(const CString& host, unsigned short port, CString& localHost,
                                unsigned short& localPort);

    // Reads the tunnel server's answer line: true when "result" is 0 and "local_port" (0 when
    // absent) is a port; then the local end in the outs.
    static bool ParseTunnelAnswer(const char* line, CString& localHost, unsigned short& localPort);

    // Time seam: the limit for each answer line of the tunnel server.
    void setAnswerTimeoutMs(int ms) { m_nAnswerTimeoutMs = ms; }
    int getPassiveState() const { return m_nPassiveState; }

private:
    void rewritePASV(char* buffer, int& length, int capacity);
    void rewriteEPSV(char* buffer, int& length, int capacity);
    // The request line, or "" (logged) when a value may not go into it.
    CString buildRequest(const CString& host, unsigned short port, const CString& localHost,
                         unsigned short localPort);

    UPropertyList m_params;
    CString m_strTunnelServerHost;
    int m_nTunnelServerPort;
    CString m_strRemoteHost;
    CString m_strLocalHost;
    int m_nPassiveState;
    int m_nAnswerTimeoutMs;
};
