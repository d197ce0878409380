// The network-access parameters of a "trelk-vpn" launch: the endpoint-inspection ones plus the
// resource ("resourcename", "resourcetype").
#pragma once

#include "trelk/InputParamsBase.h"

class InputParams : public InputParamsBase
{
public:
    void Parse(const CString& launch, UHashTable& table) override;

    CString m_resourceName;
    CString m_resourceType;
};
