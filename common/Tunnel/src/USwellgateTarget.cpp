/*
 * Builds a USwellgateTarget, either from host text (split into host and vhost), a port and a TLS
 * flag, or from a URL whose https scheme turns TLS on and whose host and port fill the rest.
 */
#include "USwellgateTarget.h"

#include "USwellgate.h"
#include "m_type_conversion.h"
#include "str_helper.h"

USwellgateTarget USwellgateTarget::fromHostText(const char* hostText, uint32_t port, bool tls)
{
    USwellgateTarget target;
    // The port comes in as 32 bits and is narrowed by UINT32ToUINT16.
    target.port = UINT32ToUINT16(port);
    SSplitHostAndVhost(hostText, target.host, target.vhost);
    target.tls = tls;
    return target;
}

bool USwellgateTarget::fromURL(const char* url, USwellgateTarget& target)
{
    int protocol = 0;
    int port = 0;
    CString host, path;
    // On a URL that SParseURL rejects, `target` is left as the caller passed it and false is
    // returned.
    if (!SParseURL(url, &protocol, &host, &path, &port, false))
        return false;
    // A negative port turns into one above 65535, which is refused.
    target = fromHostText(host, static_cast<uint32_t>(port), protocol == URL_PROTOCOL_HTTPS);
    return true;
}
