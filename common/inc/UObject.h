// UObject: the root class of the library's objects, deleted through its virtual destructor.
#ifndef TRELK_UOBJECT_H
#define TRELK_UOBJECT_H

#include "String.h"

class UObject
{
public:
    UObject() : m_iLastError(0) {}
    UObject(const UObject&) = default;
    UObject& operator=(const UObject&) = default;
    virtual ~UObject() = default;

    /// Code of the object's last failure; 0 after construction. The socket classes keep
    /// the system error number here.
    int m_iLastError;
    /// Text of the last failure; empty after construction.
    CString m_strLastError;
    /// A further text that copies carry; nothing in the library sets it.
    CString m_strLastErrorEx;
};

#endif  // TRELK_UOBJECT_H
