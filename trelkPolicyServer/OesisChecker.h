#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "CheckerBase.h"
#include "DynamicLib.h"
#include "IResultHandler.h"

// The object the inspector library makes. Only its first virtual function is called; it is
// destroyed by the library's "DeleteInspector", never through this type.
class IOesisInspector {
public:
    // 0 when the endpoint passed. The handler is valid during the call only.
    virtual int Inspect(const char* request, uint64_t length, IResultHandler* handler) = 0;

protected:
    ~IOesisInspector() = default;
};

// Checker types CHECK_OESIS (interface version 3) and CHECK_OESIS4 (version 4): hands the
// request bytes to the inspector library and answers what it hands back. One inspector
// object lives as long as the checker, so a kept checker reuses it on every run.
class OesisChecker : public CheckerBase {
public:
    using CreateFunction = IOesisInspector* (*)();
    using DeleteFunction = void (*)(IOesisInspector*);

    // Looks up "CreateInspector" and "DeleteInspector" and creates the inspector; throws
    // UException when a symbol is missing or no inspector is made.
    OesisChecker(const std::vector<char>& request, boost::shared_ptr<DynamicLib> library, int interfaceVersion);
    ~OesisChecker() override;
    OesisChecker(const OesisChecker&) = delete;
    OesisChecker& operator=(const OesisChecker&) = delete;

    // CHECK_OESIS4 for interface version 4, CHECK_OESIS otherwise.
    int GetType() const override;
    // True when Inspect answers 0. The reply is the last HandleResult's bytes; without any
    // call it keeps what it held.
    bool DoRun(const std::vector<char>& request, std::vector<char>& reply) override;

    // Loads the library of the interface version from the inspectors folder
    // (GetInspectorsFolder); throws UException when it cannot be loaded.
    static boost::shared_ptr<DynamicLib> GetInspectorFileName(int interfaceVersion);

private:
    boost::shared_ptr<DynamicLib> m_library;
    CreateFunction m_create = nullptr;
    DeleteFunction m_delete = nullptr;
    IOesisInspector* m_inspector = nullptr;
    int m_interfaceVersion;
};
