/*
 * Sends announcement lines straight to WriteLine; without an installed process log nothing is
 * written.
 */
#include "CheckerBase.h"

#include "IUErrorLog.h"
#include "String.h"

void CheckerBase::WriteAnnouncement(const char* text)
{
    if (!g_pErrorLog)
        return;
    CString line;
    line.Format("0,,,, %s\n", text);
    g_pErrorLog->WriteLine(line);
}
