// CString: the library's byte-string value type.
//
// The characters live in one reference-counted block (CStringData header followed by the
// characters and a NUL); copies share the block until one of them writes (copy before write).
// Strings that own nothing point at the shared, read-only empty block afxDataNil.
//
// Blocks are sized exactly: there is no growth reserve, so appending in a loop reallocates
// each time unless room was made with GetBuffer first.
//
// Thread safety: reference counts are atomic, so strings sharing a block may live on
// different threads. One CString object is not synchronised.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "AfxDebug.h"

struct CStringData {
    long nRefs;        // holders of the block; -1 = locked (one owner writing directly)
    int nDataLength;   // characters, without the NUL
    int nAllocLength;  // room for characters, without the NUL

    char* data() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(sizeof(CStringData) == 16, "block header is 8 + 4 + 4 bytes");

// The shared empty block: nRefs -1, lengths 0, one NUL. Never freed and never written.
extern CStringData* const afxDataNil;

class CString {
public:
    // An empty string; refers to afxDataNil.
    CString();
    // Shares the source block; a locked source (or afxDataNil) is copied instead.
    CString(const CString& stringSrc);
    // Copy of a C text; null or "" gives the empty string.
    CString(const char* lpsz);
    // Copy of the first nLength bytes of lpch, inner NULs kept.
    CString(const char* lpch, int nLength);
    // nRepeat copies of ch; nRepeat <= 0 gives the empty string.
    CString(char ch, int nRepeat);
    ~CString();

    // Shares the source block, or copies when either side is locked; self-assignment and
    // assignment of a string sharing this block change nothing.
    const CString& operator=(const CString& stringSrc);
    // Copies the C text (null counts as ""). Assigning the string's own characters does nothing.
    const CString& operator=(const char* lpsz);
    // The one-character text; a NUL gives length 1 with an inner NUL.
    const CString& operator=(char ch);

    const CString& operator+=(const CString& string);
    const CString& operator+=(const char* lpsz);
    // A NUL character appends nothing.
    const CString& operator+=(char ch);

    friend CString operator+(const CString& string1, const CString& string2);
    friend CString operator+(const CString& string, const char* lpsz);
    friend CString operator+(const char* lpsz, const CString& string);
    // The character is always added, a NUL included.
    friend CString operator+(const CString& string, char ch);
    friend CString operator+(char ch, const CString& string);

    int GetLength() const { return GetData()->nDataLength; }
    bool IsEmpty() const { return GetData()->nDataLength == 0; }
    // Nothing when already length 0; a locked string keeps its block with length 0;
    // otherwise the block is released and the string refers to afxDataNil.
    void Empty();

    // Index 0 .. length-1. Out of range: reported in the checked build, answers NUL.
    char GetAt(int nIndex) const;
    char operator[](int nIndex) const { return GetAt(nIndex); }
    // Out of range: reported in the checked build, nothing written.
    void SetAt(int nIndex, char ch);
    operator const char*() const { return m_pchData; }

    // Searches work on the C text (stop at the first inner NUL) and answer an index or -1.
    int Find(const char* lpszSub) const;
    int Find(const char* lpszSub, int nStart) const;
    // A NUL ch answers the length.
    int Find(char ch) const;
    int Find(char ch, int nStart) const;
    int ReverseFind(char ch) const;
    // -1 at once when nStart is not below the length.
    int FindOneOf(const char* lpszCharSet, int nStart = 0) const;

    // Counts out of range are clipped (see each).
    CString Left(int nCount) const;
    CString Right(int nCount) const;
    CString Mid(int nFirst, int nCount) const;
    CString Mid(int nFirst) const;
    CString SpanIncluding(const char* lpszCharSet) const;
    CString SpanExcluding(const char* lpszCharSet) const;

    void TrimLeft();
    void TrimRight();
    void MakeLower();
    void MakeUpper();
    // Makes the block private and leaves the text as it is (kept for callers that rely on it).
    void MakeReverse();
    // Replaces every chOld byte over the whole length; answers the count.
    int Replace(char chOld, char chNew);
    // Replaces non-overlapping occurrences left to right; a null/empty old answers 0,
    // a null new counts as "". Answers the count.
    int Replace(const char* lpszOld, const char* lpszNew);

    // A private buffer with room for at least nMinBufLength characters; the length is kept.
    char* GetBuffer(int nMinBufLength);
    // Sets the length to nNewLength (-1: the C length of the buffer) and writes the NUL.
    void ReleaseBuffer(int nNewLength = -1);
    char* GetBufferSetLength(int nNewLength);
    void FreeExtra();
    // GetBuffer(0) and marks the block locked: it is never shared until UnlockBuffer.
    char* LockBuffer();
    void UnlockBuffer();

    // Replaces the text with the printf-style formatting of the arguments; allocates at most
    // once. A "%s" argument may point into the string's own text (a new block is used then).
    void Format(const char* lpszFormat, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* lpszFormat, va_list argList) __attribute__((format(printf, 2, 0)));

    // A string referring to afxDataNil.
    static const CString& EmptyString();

    // The block header; for diagnostics and tests (reference count, room).
    CStringData* GetData() const
    {
        TRELK_ASSERT(m_pchData != 0);
        return reinterpret_cast<CStringData*>(m_pchData) - 1;
    }

protected:
    char* m_pchData;

    void Init();
    void AllocBuffer(int nLen);
    void Release();
    static void Release(CStringData* pData);
    void CopyBeforeWrite();
    void AllocBeforeWrite(int nLen);
    void AssignCopy(int nSrcLen, const char* lpszSrcData);
    void ConcatCopy(int nSrc1Len, const char* lpszSrc1Data, int nSrc2Len, const char* lpszSrc2Data);
    void ConcatInPlace(int nSrcLen, const char* lpszSrcData);
    void AllocCopy(CString& dest, int nCopyLen, int nCopyIndex, int nExtraLen) const;

    friend void ConstructElements(CString* pElements, int nCount);
};

// CString has no comparison: compare the characters with strcmp / _tcsicmp. These are deleted
// so that a comparison of two pointers cannot slip in through the conversion to const char*.
bool operator==(const CString&, const CString&) = delete;
bool operator==(const CString&, const char*) = delete;
bool operator==(const char*, const CString&) = delete;
bool operator!=(const CString&, const CString&) = delete;
bool operator!=(const CString&, const char*) = delete;
bool operator!=(const char*, const CString&) = delete;

// Turns nCount elements of raw memory into empty strings (used by the growable array).
void ConstructElements(CString* pElements, int nCount);
