#include "VemraSession.h"

#include <utility>

#include "UException.h"

VemraSession::VemraSession(const char* url, USecretString sessionId) : m_url(url), m_sessionId(std::move(sessionId))
{
    // A refused scheme is no error here: the checks need no gateway, only the heartbeat does.
    m_target.tls = false;
    try {
        USwellgateTarget::fromURL(m_url.c_str(), m_target);
    } catch (const UException&) {
        m_targetError = std::current_exception();
    }
}

VemraSession::VemraSession(const char* url, const char* sessionId) : VemraSession(url, USecretString(sessionId)) {}

const USwellgateTarget& VemraSession::Target() const
{
    if (m_targetError)
        std::rethrow_exception(m_targetError);
    return m_target;
}

void VemraSession::SetNonce(const std::string& nonce)
{
    m_nonce = nonce;
    m_recurringPath = RECURRING_CHECK_PATH + nonce;
}
