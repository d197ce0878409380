#include "VemraSession.h"

#include "str_helper.h"

VemraSession::VemraSession(const char* url, const char* sessionId) : m_url(url), m_sessionId(sessionId)
{
    // A refused scheme is no error here: the checks need no gateway, only the heartbeat does.
    SParseURL(m_url.c_str(), &m_protocol, &m_host, &m_path, &m_port, false);
}

void VemraSession::SetNonce(const std::string& nonce)
{
    m_nonce = nonce;
    m_recurringPath = RECURRING_CHECK_PATH + nonce;
}
