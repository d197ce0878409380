// The library's base classes in one include: logs, exceptions and the catch sequence,
// synchronisation, UObject, AutoMemory, UList and CArray.
#ifndef TRELK_UCLASSES_H
#define TRELK_UCLASSES_H

#include "Array.h"
#include "AutoMemory.h"
#include "IUErrorLog.h"
#include "UCatch.h"
#include "UException.h"
#include "UFileErrorLog.h"
#include "UList.h"
#include "UObject.h"
#include "UOutputErrorLog.h"
#include "mac/m_sync.h"

#endif  // TRELK_UCLASSES_H
