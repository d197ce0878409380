/*
 * Extends the base launch parsing with two required values, resourcename and resourcetype, each
 * checked and shown escaped in the exception when rejected.
 */
#include "trelk/NAContainer/InputParams.h"

#include <cstring>

#include "UException.h"
#include "ULogEscape.h"
#include "m_strings.h"

void InputParams::Parse(const CString& launch, UHashTable& table)
{
    // The base parse fills the table first; the resource keys are read from it afterwards.
    InputParamsBase::Parse(launch, table);
    m_resourceName = GetRequiredParam("resourcename", table);
    // "%" is tested apart: the character-set check takes no "%" into its scan format.
    if (std::strchr(m_resourceName, '%') || !checkCharacterSet(m_resourceName, "[^&<>@#$!*]", 128))
        UTHROW("InputParams::Parse", "EXCEPTION - %s, %s", "resourcename parameter is not valid",
               SEscapeForLog(m_resourceName).c_str());
    m_resourceType = GetRequiredParam("resourcetype", table);
    if (!checkCharacterSet(m_resourceType, "[A-Za-z0-9_]", 128))
        UTHROW("InputParams::Parse", "EXCEPTION - %s, %s", "resourcetype parameter is not valid",
               SEscapeForLog(m_resourceType).c_str());
}
