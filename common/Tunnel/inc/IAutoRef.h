// A reference-count base whose count nothing in the stack raises: the owner deletes the
// object directly. The destructor reports a count left above 0.
#pragma once

template <class T>
class IAutoRef
{
public:
    IAutoRef() = default;
    IAutoRef(const IAutoRef&) = delete;
    IAutoRef& operator=(const IAutoRef&) = delete;
    ~IAutoRef();

    int getRefCount() const { return m_nRefCount; }

protected:
    int m_nRefCount = 0;
};

void SReportAutoRefCount(int count);

template <class T>
IAutoRef<T>::~IAutoRef()
{
    if (m_nRefCount != 0)
        SReportAutoRefCount(m_nRefCount);
}
