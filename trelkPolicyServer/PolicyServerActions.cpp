/*
 * Builds the checker for a check header's type from the request bytes. The two inspector types
 * also receive the inspector library of their interface version, so a failure to load that library
 * throws out of here before any checker exists.
 */
#include "PolicyServerActions.h"

#include <stdexcept>

#include <boost/make_shared.hpp>

#include "CheckerType.h"
#include "FileChecker.h"
#include "MachineInfoChecker.h"
#include "OesisChecker.h"
#include "OesisPackage.h"
#include "ProcessChecker.h"

boost::shared_ptr<CheckerBase> CreateChecker(unsigned type, const std::vector<char>& request)
{
    switch (type) {
    case CHECK_PROCESS:
        return boost::make_shared<ProcessChecker>(request);
    case CHECK_FILE:
        return boost::make_shared<FileChecker>(request);
    case CHECK_OESIS:
        // Interface version 3; the same number picks the library and is handed to the checker, so
        // the two always match.
        return boost::make_shared<OesisChecker>(request, GetInspectorLibrary(3), 3);
    case CHECK_MACHINE_INFO:
        return boost::make_shared<MachineInfoChecker>(request);
    case CHECK_OESIS4:
        return boost::make_shared<OesisChecker>(request, GetInspectorLibrary(4), 4);
    default:
        throw std::runtime_error("Unknown checker type.");
    }
}
