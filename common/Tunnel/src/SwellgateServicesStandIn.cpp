// Stand-in for the gateway requests until the gateway client is built: every call checks
// its port as the real one does, then fails with a logged error. It never reports success,
// so a recurring check treats each heartbeat and logout as failed.
// Delete this file when USwellgate provides the real requests.
#include "USwellgateServices.h"

#include "IUErrorLog.h"
#include "m_type_conversion.h"

namespace {

const char kUnavailable[] = "gateway client not available in this build, request not sent";
const int kFailed = -1;

} // namespace

int SDoSwellgateInspectionPing(const char* /*a_host*/, uint32_t a_port, const char* /*a_path*/,
                               const char* /*a_sessionId*/, int /*a_transport*/, int* a_pHttpStatus)
{
    UINT32ToUINT16(a_port);
    if (a_pHttpStatus)
        *a_pHttpStatus = 0;
    ULOG_ERROR("SDoSwellgateInspectionPing()", kUnavailable);
    return kFailed;
}

int SDoSwellgateLogout(const char* /*a_host*/, uint32_t a_port, const char* /*a_sessionId*/, int /*a_transport*/,
                       uint32_t /*a_hangupCode*/)
{
    UINT32ToUINT16(a_port);
    ULOG_ERROR("SDoSwellgateLogout()", kUnavailable);
    return kFailed;
}
