// CArray: a growable array of TYPE. Elements live in one block from new[]; growth keeps
// spare room (an automatic step of 4 up to one eighth of the size, at most 1024), and
// elements are moved bit for bit when the block grows. Elements that come into use start
// as zero bytes (as empty texts for CString). Not synchronised: the owner guards it.
// Copying is not offered.
#ifndef TRELK_ARRAY_H
#define TRELK_ARRAY_H

#include <cstring>
#include <stdexcept>

#include "AfxDebug.h"
#include "list.h"

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray
{
public:
    CArray() : m_pData(nullptr), m_nSize(0), m_nMaxSize(0), m_nGrowBy(0) {}
    ~CArray();
    CArray(const CArray&) = delete;
    CArray& operator=(const CArray&) = delete;

    int GetSize() const { return m_nSize; }
    int GetUpperBound() const { return m_nSize - 1; }
    /// Number of elements the block holds.
    int GetMaxSize() const { return m_nMaxSize; }
    /// Resizes to `nNewSize`; `nGrowBy` other than -1 sets the growth step (0 = automatic).
    /// A negative size is refused in every build with std::length_error, the array left as it
    /// was (the checked build reports it first). Throws std::bad_alloc when the heap is
    /// exhausted.
    void SetSize(int nNewSize, int nGrowBy = -1);
    void RemoveAll() { SetSize(0); }

    TYPE* GetData() { return m_pData; }
    const TYPE* GetData() const { return m_pData; }
    const TYPE& GetAt(int nIndex) const { return m_pData[nIndex]; }
    TYPE& ElementAt(int nIndex) { return m_pData[nIndex]; }
    void SetAt(int nIndex, ARG_TYPE newElement) { m_pData[nIndex] = newElement; }
    const TYPE& operator[](int nIndex) const { return m_pData[nIndex]; }
    TYPE& operator[](int nIndex) { return m_pData[nIndex]; }

    /// Stores the element at `nIndex`, growing the array to nIndex + 1 when needed.
    void SetAtGrow(int nIndex, ARG_TYPE newElement);
    /// Appends the element; answers its index.
    int Add(ARG_TYPE newElement);

protected:
    TYPE* m_pData;
    int m_nSize;
    int m_nMaxSize;
    int m_nGrowBy;

private:
    static TYPE* allocate(int nCount)
    {
        return reinterpret_cast<TYPE*>(new unsigned char[static_cast<size_t>(nCount) * sizeof(TYPE)]);
    }
    static void deallocate(TYPE* pData) { delete[] reinterpret_cast<unsigned char*>(pData); }
};

template <class TYPE, class ARG_TYPE>
CArray<TYPE, ARG_TYPE>::~CArray()
{
    TRELK_ASSERT_TEXT(AfxIsValidAddress(this, sizeof(*this)), "this != 0");
    if (m_pData != nullptr) {
        DestructElements(m_pData, m_nSize);
        deallocate(m_pData);
    }
}

template <class TYPE, class ARG_TYPE>
void CArray<TYPE, ARG_TYPE>::SetSize(int nNewSize, int nGrowBy)
{
    TRELK_ASSERT_TEXT(AfxIsValidAddress(this, sizeof(*this)), "this != 0");
    TRELK_ASSERT_TEXT(nNewSize >= 0, "nNewSize >= 0");
    // Unrefused, a negative size would reach the allocator as a huge one, or destroy elements
    // before the block.
    if (nNewSize < 0)
        throw std::length_error("CArray: size below 0");

    if (nGrowBy != -1)
        m_nGrowBy = nGrowBy;

    if (nNewSize == 0) {
        if (m_pData != nullptr) {
            DestructElements(m_pData, m_nSize);
            deallocate(m_pData);
            m_pData = nullptr;
        }
        m_nSize = m_nMaxSize = 0;
    } else if (m_pData == nullptr) {
        m_pData = allocate(nNewSize);
        ConstructElements(m_pData, nNewSize);
        m_nSize = m_nMaxSize = nNewSize;
    } else if (nNewSize <= m_nMaxSize) {
        if (nNewSize > m_nSize)
            ConstructElements(m_pData + m_nSize, nNewSize - m_nSize);
        else if (m_nSize > nNewSize)
            DestructElements(m_pData + nNewSize, m_nSize - nNewSize);
        m_nSize = nNewSize;
    } else {
        int nGrow = m_nGrowBy;
        if (nGrow == 0) {
            nGrow = m_nSize / 8;
            nGrow = nGrow < 4 ? 4 : (nGrow > 1024 ? 1024 : nGrow);
        }
        long long nWanted = static_cast<long long>(m_nMaxSize) + nGrow;
        int nNewMax = nWanted < nNewSize ? nNewSize : static_cast<int>(nWanted);
        TRELK_ASSERT_TEXT(nNewMax >= m_nMaxSize, "nNewMax >= m_nMaxSize");

        TYPE* pNewData = allocate(nNewMax);
        memcpy(static_cast<void*>(pNewData), static_cast<const void*>(m_pData),
               static_cast<size_t>(m_nSize) * sizeof(TYPE));
        TRELK_ASSERT_TEXT(nNewSize > m_nSize, "nNewSize > m_nSize");
        ConstructElements(pNewData + m_nSize, nNewSize - m_nSize);

        deallocate(m_pData);
        m_pData = pNewData;
        m_nSize = nNewSize;
        m_nMaxSize = nNewMax;
    }
}

template <class TYPE, class ARG_TYPE>
void CArray<TYPE, ARG_TYPE>::SetAtGrow(int nIndex, ARG_TYPE newElement)
{
    TRELK_ASSERT_TEXT(AfxIsValidAddress(this, sizeof(*this)), "this != 0");
    TRELK_ASSERT_TEXT(nIndex >= 0, "nIndex >= 0");
    if (nIndex >= m_nSize)
        SetSize(nIndex + 1);
    m_pData[nIndex] = newElement;
}

template <class TYPE, class ARG_TYPE>
int CArray<TYPE, ARG_TYPE>::Add(ARG_TYPE newElement)
{
    int nIndex = m_nSize;
    SetAtGrow(nIndex, newElement);
    return nIndex;
}

#endif  // TRELK_ARRAY_H
