/*
 * Implements the reference-counted text type. Each string points at the characters of a block
 * whose header lies just before them; readers share a block, and writers first make it private
 * (CopyBeforeWrite, AllocBeforeWrite). Blocks come from NewBlock and are freed through DropRef.
 * The read-only nil block carries the count -1, so the sharing paths copy from it rather than
 * count it. Lengths pass through CheckedLength, which throws std::length_error above 2147483646.
 * Format estimates its output size by walking the format, measures exactly with vsnprintf when the
 * walk cannot follow it, and formats into a fresh block when an argument may lie in the string's
 * own block.
 */
#include "String.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Largest character count any block holds: CheckedLength throws above it, and the format estimate
// switches to exact measurement once its running sum exceeds it.
constexpr long long kMaxLength = 2147483647 - 1;

// The shared empty block lives in read-only storage: a stray write into it faults at once
// instead of silently changing every empty string of the process.
struct NilBlock {
    CStringData header;
    char chars[8];
};
// An nRefs of -1 makes the copy constructor and assignment copy from this block instead of
// counting it, and its zero lengths make every search and extraction see an empty text.
const NilBlock kNilBlock = {{-1, 0, 0}, {0}};

// Lengths arrive as 64-bit sums so that two ints cannot wrap; for example 2147483000 + 1000 =
// 2147484000 is refused with std::length_error before any allocation.
int CheckedLength(long long nLen)
{
    if (nLen > kMaxLength)
        throw std::length_error("CString: text longer than 2147483646 characters");
    return static_cast<int>(nLen);
}

// Always a real block (also for 0 characters): header, nLen characters and the NUL.
CStringData* NewBlock(int nLen)
{
    // One allocation holds 16 header bytes, nLen characters and a NUL, so nLen 5 takes 22 bytes.
    // Only the NUL is written here; the characters are left for the caller to fill.
    char* raw = new char[sizeof(CStringData) + static_cast<size_t>(nLen) + 1];
    CStringData* pData = reinterpret_cast<CStringData*>(raw);
    pData->nRefs = 1;
    pData->nDataLength = nLen;
    pData->nAllocLength = nLen;
    pData->data()[nLen] = '\0';
    return pData;
}

void FreeBlock(CStringData* pData)
{
    delete[] reinterpret_cast<char*>(pData);
}

// Holders may share a block across threads: every read of the count is atomic too. Acquire,
// so that a block seen as private is written only after the other holders' last reads.
long Refs(const CStringData* pData)
{
    return __atomic_load_n(&pData->nRefs, __ATOMIC_ACQUIRE);
}

void AddRef(CStringData* pData)
{
    // Relaxed ordering is enough for adding, because the caller already holds a reference and the
    // block cannot be freed in the meantime.
    __atomic_add_fetch(&pData->nRefs, 1, __ATOMIC_RELAXED);
}

// Drops one reference; frees the block when that brings the count to 0 or below (a locked
// block, -1, belongs to its one owner).
void DropRef(CStringData* pData)
{
    // Acquire-release ordering lets the thread that frees the block see every other holder's
    // accesses as finished.
    if (__atomic_sub_fetch(&pData->nRefs, 1, __ATOMIC_ACQ_REL) <= 0)
        FreeBlock(pData);
}

}  // namespace

// The const_cast only changes the pointer's type. Each write path below either checks for
// afxDataNil or moves to a new block before it writes.
CStringData* const afxDataNil = const_cast<CStringData*>(&kNilBlock.header);

// --- blocks -------------------------------------------------------------------------------

void CString::Init()
{
    // Drops no reference. A string that holds a block must release it before calling this, or the
    // block stays counted.
    m_pchData = afxDataNil->data();
}

// Overwrites m_pchData without releasing the old block, so callers keep the old pointer, copy from
// it and release it afterwards. A length of 0 gives the nil block; in a new block only the NUL is
// set.
void CString::AllocBuffer(int nLen)
{
    TRELK_ASSERT(nLen >= 0);
    TRELK_ASSERT(nLen <= 2147483647-1);
    if (nLen <= 0) {
        Init();
        return;
    }
    m_pchData = NewBlock(CheckedLength(nLen))->data();
}

// Drops this string's reference and falls back to the nil block. The nil block is skipped, so its
// -1 is never decremented.
void CString::Release()
{
    if (GetData() != afxDataNil) {
        TRELK_ASSERT_TEXT(Refs(GetData()) != 0, "GetData()->nRefs != 0");
        DropRef(GetData());
        Init();
    }
}

// The same drop for a block pointer the caller saved, leaving m_pchData alone; it is used after a
// new block has already been installed.
void CString::Release(CStringData* pData)
{
    if (pData != afxDataNil) {
        TRELK_ASSERT_TEXT(Refs(pData) != 0, "pData->nRefs != 0");
        DropRef(pData);
    }
}

// Only a count above 1 means the block is shared. A private block (1), a locked one (-1) and the
// nil block (-1) are kept as they are. The copy keeps the characters but not the spare room: a
// shared text of 10 with room 20 becomes a private block with room 10.
void CString::CopyBeforeWrite()
{
    if (Refs(GetData()) > 1) {
        CStringData* pData = GetData();
        AllocBuffer(pData->nDataLength);
        // NewBlock already wrote the NUL. With length 0, AllocBuffer has returned the nil block,
        // which must not be written.
        if (pData->nDataLength > 0)
            memcpy(m_pchData, pData->data(), static_cast<size_t>(pData->nDataLength) + 1);
        Release(pData);
    }
    TRELK_ASSERT_TEXT(Refs(GetData()) <= 1, "GetData()->nRefs <= 1");
}

// Used by writers that replace the whole text, so the old characters are dropped instead of copied
// when the block is shared or too small. A private block with enough room is reused: assigning 3
// characters into room 10 keeps the block.
void CString::AllocBeforeWrite(int nLen)
{
    if (Refs(GetData()) > 1 || nLen > GetData()->nAllocLength) {
        Release();
        AllocBuffer(nLen);
    }
    TRELK_ASSERT_TEXT(Refs(GetData()) <= 1, "GetData()->nRefs <= 1");
}

void CString::AssignCopy(int nSrcLen, const char* lpszSrcData)
{
    AllocBeforeWrite(nSrcLen);
    if (GetData() == afxDataNil)
        return;  // nSrcLen is 0: nothing to write, and the shared block stays untouched
    // When the source is already this string's own characters, they are in place and only the
    // length and the NUL change.
    if (nSrcLen > 0 && lpszSrcData != m_pchData)
        memcpy(m_pchData, lpszSrcData, static_cast<size_t>(nSrcLen));
    GetData()->nDataLength = nSrcLen;
    m_pchData[nSrcLen] = '\0';
}

// Builds the joined text in a fresh exact-size block without releasing the current one. Callers
// either use a new empty string or release the old block themselves. When both lengths are 0, the
// string is left as it was.
void CString::ConcatCopy(int nSrc1Len, const char* lpszSrc1Data, int nSrc2Len,
                         const char* lpszSrc2Data)
{
    const int nNewLen = CheckedLength(static_cast<long long>(nSrc1Len) + nSrc2Len);
    if (nNewLen != 0) {
        AllocBuffer(nNewLen);
        if (nSrc1Len > 0)
            memcpy(m_pchData, lpszSrc1Data, static_cast<size_t>(nSrc1Len));
        if (nSrc2Len > 0)
            memcpy(m_pchData + nSrc1Len, lpszSrc2Data, static_cast<size_t>(nSrc2Len));
    }
}

void CString::ConcatInPlace(int nSrcLen, const char* lpszSrcData)
{
    // Appending nothing leaves even a shared block shared.
    if (nSrcLen <= 0)
        return;
    CStringData* pData = GetData();
    // A shared block, or too little room, leads to a new exact-size block: length 5 with room 5
    // plus 3 characters allocates 8. Otherwise the characters go into the spare room, such as room
    // made by GetBuffer or left by a shorter assignment.
    if (Refs(pData) > 1 ||
        static_cast<long long>(pData->nDataLength) + nSrcLen > pData->nAllocLength) {
        // The old block is released only after the copy, so appending a string to itself works.
        ConcatCopy(pData->nDataLength, m_pchData, nSrcLen, lpszSrcData);
        Release(pData);
    } else {
        memcpy(m_pchData + pData->nDataLength, lpszSrcData, static_cast<size_t>(nSrcLen));
        pData->nDataLength += nSrcLen;
        m_pchData[pData->nDataLength] = '\0';
    }
    TRELK_ASSERT(GetData()->nDataLength <= GetData()->nAllocLength);
}

// Gives dest nCopyLen characters starting at nCopyIndex, plus nExtraLen unset ones at the end.
// dest must hold no block of its own, since its pointer is overwritten without a release.
void CString::AllocCopy(CString& dest, int nCopyLen, int nCopyIndex, int nExtraLen) const
{
    const int nNewLen = CheckedLength(static_cast<long long>(nCopyLen) + nExtraLen);
    if (nNewLen == 0) {
        dest.Init();
    } else {
        dest.AllocBuffer(nNewLen);
        if (nCopyLen > 0)
            memcpy(dest.m_pchData, m_pchData + nCopyIndex, static_cast<size_t>(nCopyLen));
    }
}

// --- construction and assignment -----------------------------------------------------------

CString::CString()
{
    Init();
}

// A count of 0 or more is shared by adding a reference. The count -1 stands for both the nil block
// and a locked block, whose owner may be writing, so these are copied; copying the nil block is an
// AssignCopy of length 0, which stays on the nil block.
CString::CString(const CString& stringSrc)
{
    TRELK_ASSERT_TEXT(Refs(stringSrc.GetData()) != 0, "stringSrc.GetData()->nRefs != 0");
    if (Refs(stringSrc.GetData()) >= 0) {
        TRELK_ASSERT(stringSrc.GetData() != afxDataNil);
        m_pchData = stringSrc.m_pchData;
        AddRef(GetData());
    } else {
        // Locked blocks (and the shared empty one) are never shared.
        Init();
        AssignCopy(stringSrc.GetData()->nDataLength, stringSrc.m_pchData);
    }
}

// The text is measured once, and a length above 2147483646 throws before anything is allocated.
CString::CString(const char* lpsz)
{
    Init();
    const size_t nLen = lpsz ? strlen(lpsz) : 0;
    if (nLen != 0) {
        AllocBuffer(CheckedLength(static_cast<long long>(nLen)));
        memcpy(m_pchData, lpsz, nLen);
    }
}

// Only nLength bytes of lpch are read. A null pointer with a positive length gives the empty
// string in every build.
CString::CString(const char* lpch, int nLength)
{
    Init();
    if (nLength > 0) {
        TRELK_ASSERT(AfxIsValidAddress(lpch, nLength, false));
        if (lpch == nullptr)
            return;
        AllocBuffer(nLength);
        memcpy(m_pchData, lpch, static_cast<size_t>(nLength));
    }
}

CString::CString(char ch, int nRepeat)
{
    Init();
    if (nRepeat > 0) {
        AllocBuffer(nRepeat);
        memset(m_pchData, ch, static_cast<size_t>(nRepeat));
    }
}

CString::~CString()
{
    Release(GetData());
}

// Equal pointers mean the same block, or both strings on nil, so nothing changes. A locked
// destination keeps its block and receives a copy, and a locked source is copied because it cannot
// be shared. Assigning an empty string to a private one keeps that block with length 0 and its
// room. The nil destination is left out of the locked test, so assigning to an empty string shares
// the source.
const CString& CString::operator=(const CString& stringSrc)
{
    if (m_pchData != stringSrc.m_pchData) {
        if ((Refs(GetData()) < 0 && GetData() != afxDataNil) || Refs(stringSrc.GetData()) < 0) {
            AssignCopy(stringSrc.GetData()->nDataLength, stringSrc.m_pchData);
        } else {
            Release();
            TRELK_ASSERT(stringSrc.GetData() != afxDataNil);
            m_pchData = stringSrc.m_pchData;
            AddRef(GetData());
        }
    }
    return *this;
}

const CString& CString::operator=(const char* lpsz)
{
    TRELK_ASSERT_TEXT(lpsz == nullptr || AfxIsValidString(lpsz, false),
                      "lpsz == __null || AfxIsValidString(lpsz, false)");
    // The same pointer means the text is already this string's, and returning here keeps
    // AssignCopy from working on its own source.
    if (lpsz == m_pchData)
        return *this;
    const long long nLen = lpsz ? static_cast<long long>(strlen(lpsz)) : 0;
    // The range covers the characters and the spare room up to the end of the block; a pointer at
    // the start was already caught above.
    if (lpsz != nullptr && lpsz > m_pchData && lpsz <= m_pchData + GetData()->nAllocLength) {
        // A text inside our own block could be freed by the reallocation: copy it first.
        const CString copy(lpsz, CheckedLength(nLen));
        AssignCopy(copy.GetLength(), copy.m_pchData);
    } else {
        AssignCopy(CheckedLength(nLen), lpsz);
    }
    return *this;
}

const CString& CString::operator=(char ch)
{
    AssignCopy(1, &ch);
    return *this;
}

// A locked string keeps its block for its owner, so it is emptied by assigning "", which keeps the
// block at length 0. An unlocked string releases its block, and a shared block stays alive for its
// other holders.
void CString::Empty()
{
    if (GetData()->nDataLength == 0)
        return;
    if (Refs(GetData()) >= 0)
        Release();
    else
        *this = "";
    TRELK_ASSERT(GetData()->nDataLength == 0);
    TRELK_ASSERT_TEXT(Refs(GetData()) < 0 || GetData()->nAllocLength == 0,
                      "GetData()->nRefs < 0 || GetData()->nAllocLength == 0");
}

// The function-local static is built on first use and refers to the nil block, so it holds no
// count.
const CString& CString::EmptyString()
{
    static const CString empty;
    return empty;
}

// --- concatenation ------------------------------------------------------------------------

const CString& CString::operator+=(const CString& string)
{
    // The length comes from the header, so characters after an inner NUL are appended too.
    ConcatInPlace(string.GetData()->nDataLength, string.m_pchData);
    return *this;
}

const CString& CString::operator+=(const char* lpsz)
{
    TRELK_ASSERT_TEXT(lpsz == nullptr || AfxIsValidString(lpsz, false),
                      "lpsz == __null || AfxIsValidString(lpsz, false)");
    if (lpsz != nullptr)
        ConcatInPlace(CheckedLength(static_cast<long long>(strlen(lpsz))), lpsz);
    return *this;
}

const CString& CString::operator+=(char ch)
{
    if (ch != '\0')
        ConcatInPlace(1, &ch);
    return *this;
}

// Each sum is built in a new string of exact length with no spare room, so a later += on the
// result reallocates.
CString operator+(const CString& string1, const CString& string2)
{
    CString s;
    s.ConcatCopy(string1.GetData()->nDataLength, string1.m_pchData,
                 string2.GetData()->nDataLength, string2.m_pchData);
    return s;
}

CString operator+(const CString& string, const char* lpsz)
{
    TRELK_ASSERT_TEXT(lpsz == nullptr || AfxIsValidString(lpsz, false),
                      "lpsz == __null || AfxIsValidString(lpsz, false)");
    CString s;
    const long long nLen = lpsz ? static_cast<long long>(strlen(lpsz)) : 0;
    s.ConcatCopy(string.GetData()->nDataLength, string.m_pchData, CheckedLength(nLen), lpsz);
    return s;
}

CString operator+(const char* lpsz, const CString& string)
{
    TRELK_ASSERT_TEXT(lpsz == nullptr || AfxIsValidString(lpsz, false),
                      "lpsz == __null || AfxIsValidString(lpsz, false)");
    CString s;
    const long long nLen = lpsz ? static_cast<long long>(strlen(lpsz)) : 0;
    s.ConcatCopy(CheckedLength(nLen), lpsz, string.GetData()->nDataLength, string.m_pchData);
    return s;
}

// Unlike +=, a NUL is appended as a character: "ab" + '\0' has length 3.
CString operator+(const CString& string, char ch)
{
    CString s;
    s.ConcatCopy(string.GetData()->nDataLength, string.m_pchData, 1, &ch);
    return s;
}

CString operator+(char ch, const CString& string)
{
    CString s;
    s.ConcatCopy(1, &ch, string.GetData()->nDataLength, string.m_pchData);
    return s;
}

// --- characters ---------------------------------------------------------------------------

char CString::GetAt(int nIndex) const
{
    TRELK_ASSERT(nIndex >= 0);
    TRELK_ASSERT(nIndex < GetData()->nDataLength);
    if (nIndex < 0 || nIndex >= GetData()->nDataLength)
        return '\0';
    return m_pchData[nIndex];
}

void CString::SetAt(int nIndex, char ch)
{
    TRELK_ASSERT(nIndex >= 0);
    TRELK_ASSERT(nIndex < GetData()->nDataLength);
    if (nIndex < 0 || nIndex >= GetData()->nDataLength)
        return;
    // The bounds check runs before CopyBeforeWrite, so a refused index never unshares the block.
    CopyBeforeWrite();
    m_pchData[nIndex] = ch;
}

// --- search -------------------------------------------------------------------------------

int CString::Find(const char* lpszSub) const
{
    return Find(lpszSub, 0);
}

// strstr stops at the first NUL, so text behind an inner NUL is not searched. A start equal to the
// length searches the empty rest: Find("", 5) on a 5-character text answers 5.
int CString::Find(const char* lpszSub, int nStart) const
{
    TRELK_ASSERT(AfxIsValidString(lpszSub, false));
    if (lpszSub == nullptr || nStart < 0 || nStart > GetData()->nDataLength)
        return -1;
    const char* lpsz = strstr(m_pchData + nStart, lpszSub);
    return lpsz ? static_cast<int>(lpsz - m_pchData) : -1;
}

int CString::Find(char ch) const
{
    return Find(ch, 0);
}

int CString::Find(char ch, int nStart) const
{
    if (nStart < 0 || nStart > GetData()->nDataLength)
        return -1;
    const char* lpsz = strchr(m_pchData + nStart, ch);
    return lpsz ? static_cast<int>(lpsz - m_pchData) : -1;
}

int CString::ReverseFind(char ch) const
{
    const char* lpsz = strrchr(m_pchData, ch);
    return lpsz ? static_cast<int>(lpsz - m_pchData) : -1;
}

// A negative start is clamped to 0 here, while Find answers -1 for it.
int CString::FindOneOf(const char* lpszCharSet, int nStart) const
{
    TRELK_ASSERT(AfxIsValidString(lpszCharSet, false));
    if (nStart >= GetData()->nDataLength || lpszCharSet == nullptr)
        return -1;
    if (nStart < 0)
        nStart = 0;
    const char* lpsz = strpbrk(m_pchData + nStart, lpszCharSet);
    return lpsz ? static_cast<int>(lpsz - m_pchData) : -1;
}

// --- extraction ---------------------------------------------------------------------------

CString CString::Left(int nCount) const
{
    return Mid(0, nCount);
}

// The count is clamped first, so Right(10) on "abc" becomes Mid(0, 3), which returns the string
// itself sharing its block.
CString CString::Right(int nCount) const
{
    const int nLength = GetData()->nDataLength;
    if (nCount < 0)
        nCount = 0;
    if (nCount > nLength)
        nCount = nLength;
    return Mid(nLength - nCount, nCount);
}

// Clamps and then trims. On "hello", Mid(3, 10) becomes a count of 2 and gives "lo", and Mid(6, 1)
// gives the empty string. The whole text comes back sharing the block; any other part gets an
// exact new block through AllocCopy.
CString CString::Mid(int nFirst, int nCount) const
{
    const int nLength = GetData()->nDataLength;
    if (nFirst < 0)
        nFirst = 0;
    if (nCount < 0)
        nCount = 0;
    if (nFirst > nLength)
        return CString();
    // The sum is taken in 64 bits so that a count near INT_MAX cannot wrap.
    if (static_cast<long long>(nFirst) + nCount > nLength)
        nCount = nLength - nFirst;
    if (nFirst == 0 && nCount == nLength)
        return *this;
    CString dest;
    AllocCopy(dest, nCount, nFirst, 0);
    return dest;
}

// For nFirst beyond the length the count goes negative, and Mid clamps it and answers the empty
// string.
CString CString::Mid(int nFirst) const
{
    if (nFirst < 0)
        nFirst = 0;
    return Mid(nFirst, GetData()->nDataLength - nFirst);
}

// strspn counts from the start, so "123abc" with the set "0123456789" gives Left(3), that is
// "123". A null set counts as empty and gives the empty string.
CString CString::SpanIncluding(const char* lpszCharSet) const
{
    TRELK_ASSERT(AfxIsValidString(lpszCharSet, false));
    return Left(static_cast<int>(strspn(m_pchData, lpszCharSet ? lpszCharSet : "")));
}

CString CString::SpanExcluding(const char* lpszCharSet) const
{
    TRELK_ASSERT(AfxIsValidString(lpszCharSet, false));
    // A null set excludes nothing, so the whole C text up to the first NUL comes back.
    return Left(static_cast<int>(strcspn(m_pchData, lpszCharSet ? lpszCharSet : "")));
}

// --- modification -------------------------------------------------------------------------

void CString::TrimLeft()
{
    // The block is made private before the scan, even when nothing is trimmed. isspace gets each
    // byte as unsigned char, so bytes above 127 are not passed as negative values.
    CopyBeforeWrite();
    const char* lpsz = m_pchData;
    while (isspace(static_cast<unsigned char>(*lpsz)))
        ++lpsz;
    if (lpsz != m_pchData) {
        // The header length minus the skipped bytes is used, so the characters after an inner NUL
        // move as well; the memmove includes the NUL, and the room is unchanged.
        const int nDataLength = GetData()->nDataLength - static_cast<int>(lpsz - m_pchData);
        memmove(m_pchData, lpsz, static_cast<size_t>(nDataLength) + 1);
        GetData()->nDataLength = nDataLength;
    }
}

// lpszLast marks the start of the current whitespace run and is cleared by any other byte, so
// after the scan it points at the trailing run, if there is one: "ab  " ends with it at index 2,
// giving length 2.
void CString::TrimRight()
{
    CopyBeforeWrite();
    char* lpszLast = nullptr;
    for (char* lpsz = m_pchData; *lpsz != '\0'; ++lpsz) {
        if (isspace(static_cast<unsigned char>(*lpsz))) {
            if (lpszLast == nullptr)
                lpszLast = lpsz;
        } else {
            lpszLast = nullptr;
        }
    }
    if (lpszLast != nullptr) {
        *lpszLast = '\0';
        GetData()->nDataLength = static_cast<int>(lpszLast - m_pchData);
    }
}

// Bytes after the first NUL are not changed, and isupper/tolower follow the current C locale.
void CString::MakeLower()
{
    CopyBeforeWrite();
    for (char* lpsz = m_pchData; *lpsz != '\0'; ++lpsz) {
        const unsigned char c = static_cast<unsigned char>(*lpsz);
        if (isupper(c))
            *lpsz = static_cast<char>(tolower(c));
    }
}

void CString::MakeUpper()
{
    CopyBeforeWrite();
    for (char* lpsz = m_pchData; *lpsz != '\0'; ++lpsz) {
        const unsigned char c = static_cast<unsigned char>(*lpsz);
        if (islower(c))
            *lpsz = static_cast<char>(toupper(c));
    }
}

// The checked build reports every call through TRELK_ASSERT(0).
void CString::MakeReverse()
{
    TRELK_ASSERT(0);
    CopyBeforeWrite();
}

// Equal characters, or no occurrence, answer 0 before CopyBeforeWrite, so a shared block stays
// shared. memchr and the loop cover the whole length including inner NULs: "a.b.c" with '.' to '/'
// answers 2.
int CString::Replace(char chOld, char chNew)
{
    if (chOld == chNew)
        return 0;
    const int nLength = GetData()->nDataLength;
    if (nLength == 0 || memchr(m_pchData, chOld, static_cast<size_t>(nLength)) == nullptr)
        return 0;
    CopyBeforeWrite();
    int nCount = 0;
    for (int i = 0; i < nLength; ++i) {
        if (m_pchData[i] == chOld) {
            m_pchData[i] = chNew;
            ++nCount;
        }
    }
    return nCount;
}

// Works in two passes over NUL-separated segments: the first counts, the second rewrites in place
// with memmove. The new length is computed in 64 bits: "aXbX" with "X" to "YY" gives 4 + (2 - 1) *
// 2 = 6.
int CString::Replace(const char* lpszOld, const char* lpszNew)
{
    const int nSourceLen = lpszOld ? static_cast<int>(strlen(lpszOld)) : 0;
    if (nSourceLen == 0)
        return 0;
    const int nReplacementLen = lpszNew ? static_cast<int>(strlen(lpszNew)) : 0;

    // Pass 1: count, segment by segment (inner NULs end a segment).
    int nCount = 0;
    {
        const char* lpszStart = m_pchData;
        const char* lpszEnd = m_pchData + GetData()->nDataLength;
        while (lpszStart < lpszEnd) {
            const char* lpszTarget;
            while ((lpszTarget = strstr(lpszStart, lpszOld)) != nullptr) {
                ++nCount;
                lpszStart = lpszTarget + nSourceLen;
            }
            // Skips the rest of the segment and its NUL to reach the next segment; after the last
            // segment this passes lpszEnd and ends the loop.
            lpszStart += strlen(lpszStart) + 1;
        }
    }
    if (nCount == 0)
        return 0;

    CopyBeforeWrite();
    int nOldLength = GetData()->nDataLength;
    const int nNewLength = CheckedLength(
        nOldLength + static_cast<long long>(nReplacementLen - nSourceLen) * nCount);
    // Results that shrink or keep their length stay in the current block. Only growth allocates,
    // and the old block is released after its text and NUL have been copied.
    if (GetData()->nAllocLength < nNewLength) {
        CStringData* pOldData = GetData();
        AllocBuffer(nNewLength);
        memcpy(m_pchData, pOldData->data(), static_cast<size_t>(nOldLength) + 1);
        Release(pOldData);
    }

    // Pass 2: replace; the NUL is kept at the current end so no search runs past it.
    char* lpszStart = m_pchData;
    // nOldLength follows the current length as each replacement shifts the tail, so the loop bound
    // moves with the text.
    while (lpszStart < m_pchData + nOldLength) {
        char* lpszTarget;
        while ((lpszTarget = strstr(lpszStart, lpszOld)) != nullptr) {
            // nBalance is the number of characters after the match; they are moved first to make
            // room or close the gap. For "aXb" with "X" to "YY", nBalance is 1, 'b' moves to index
            // 3, "YY" fills indexes 1 and 2, and the NUL goes to index 4.
            const int nBalance =
                nOldLength - static_cast<int>(lpszTarget - m_pchData) - nSourceLen;
            memmove(lpszTarget + nReplacementLen, lpszTarget + nSourceLen,
                    static_cast<size_t>(nBalance));
            if (nReplacementLen > 0)
                memcpy(lpszTarget, lpszNew, static_cast<size_t>(nReplacementLen));
            lpszStart = lpszTarget + nReplacementLen;
            lpszStart[nBalance] = '\0';
            nOldLength += nReplacementLen - nSourceLen;
        }
        lpszStart += strlen(lpszStart) + 1;
    }
    TRELK_ASSERT(m_pchData[nNewLength] == '\0');
    GetData()->nDataLength = nNewLength;
    return nCount;
}

// --- buffer access ------------------------------------------------------------------------

char* CString::GetBuffer(int nMinBufLength)
{
    // The requested room is raised to the current length, so the text always fits: GetBuffer(2) on
    // a shared 10-character string gives a private block with room 10. A private block with enough
    // room is returned as it is.
    TRELK_ASSERT(nMinBufLength >= 0);
    if (nMinBufLength < 0)
        nMinBufLength = 0;
    CStringData* pData = GetData();
    // The shared empty block is never handed out: even GetBuffer(0) gets a block of its own.
    if (Refs(pData) > 1 || nMinBufLength > pData->nAllocLength || pData == afxDataNil) {
        const int nOldLen = pData->nDataLength;
        if (nMinBufLength < nOldLen)
            nMinBufLength = nOldLen;
        CStringData* pNew = NewBlock(CheckedLength(nMinBufLength));
        memcpy(pNew->data(), pData->data(), static_cast<size_t>(nOldLen) + 1);
        pNew->nDataLength = nOldLen;
        m_pchData = pNew->data();
        Release(pData);
    }
    TRELK_ASSERT_TEXT(Refs(GetData()) <= 1, "GetData()->nRefs <= 1");
    TRELK_ASSERT_TEXT(m_pchData != nullptr, "m_pchData != __null");
    return m_pchData;
}

// CopyBeforeWrite runs first, so the length is set only on a private or locked block. With -1,
// strnlen is bounded by the room, so the read never passes the block's end. Lengths out of range
// are clamped to 0..room in every build: with room 8, a length of 20 becomes 8.
void CString::ReleaseBuffer(int nNewLength)
{
    CopyBeforeWrite();
    if (GetData() == afxDataNil)
        return;  // nothing was handed out from it; its NUL stays as it is
    const int nAlloc = GetData()->nAllocLength;
    if (nNewLength == -1)
        nNewLength = static_cast<int>(strnlen(m_pchData, static_cast<size_t>(nAlloc)));
    TRELK_ASSERT(nNewLength <= GetData()->nAllocLength);
    if (nNewLength < 0)
        nNewLength = 0;
    if (nNewLength > nAlloc)
        nNewLength = nAlloc;
    GetData()->nDataLength = nNewLength;
    m_pchData[nNewLength] = '\0';
}

// Unlike ReleaseBuffer, the length is set at once, and the characters between the old length and
// nNewLength hold whatever the block held, for the caller to fill.
char* CString::GetBufferSetLength(int nNewLength)
{
    TRELK_ASSERT(nNewLength >= 0);
    if (nNewLength < 0)
        nNewLength = 0;
    GetBuffer(nNewLength);
    GetData()->nDataLength = nNewLength;
    m_pchData[nNewLength] = '\0';
    return m_pchData;
}

// Moves the text to an exact-size block when the room exceeds the length, and a length of 0 moves
// the string onto the nil block. NewBlock writes the NUL, so only the characters are copied.
void CString::FreeExtra()
{
    TRELK_ASSERT(GetData()->nDataLength <= GetData()->nAllocLength);
    if (GetData()->nDataLength != GetData()->nAllocLength) {
        CStringData* pOldData = GetData();
        AllocBuffer(pOldData->nDataLength);
        if (pOldData->nDataLength > 0)
            memcpy(m_pchData, pOldData->data(), static_cast<size_t>(pOldData->nDataLength));
        TRELK_ASSERT(m_pchData[GetData()->nDataLength] == '\0');
        Release(pOldData);
    }
    TRELK_ASSERT_TEXT(GetData() != nullptr, "GetData() != __null");
}

// GetBuffer(0) guarantees a block of the string's own, never the nil one, before the count is
// overwritten with -1. From then on, copies and assignments copy the text instead of sharing the
// block.
char* CString::LockBuffer()
{
    char* lpsz = GetBuffer(0);
    __atomic_store_n(&GetData()->nRefs, -1, __ATOMIC_RELEASE);
    return lpsz;
}

// Only a count of exactly -1 on a real block is reset to 1. The nil block keeps its -1, since it
// lives in read-only storage.
void CString::UnlockBuffer()
{
    TRELK_ASSERT_TEXT(Refs(GetData()) == -1, "GetData()->nRefs == -1");
    if (GetData() != afxDataNil && Refs(GetData()) == -1)
        __atomic_store_n(&GetData()->nRefs, 1, __ATOMIC_RELEASE);
}

// --- formatting ---------------------------------------------------------------------------

namespace {

// ReadDecimal stops accumulating once the value passes this cap, so "%999999999999d" reads as a
// value above the cap and the format goes to exact measurement.
constexpr long long kMaxFieldWidth = 100000000;  // larger widths are measured exactly

// Advances past every digit even after it stops accumulating, so the walk stays in step with the
// format.
long long ReadDecimal(const char*& lpsz)
{
    long long n = 0;
    while (*lpsz >= '0' && *lpsz <= '9') {
        if (n <= kMaxFieldWidth)
            n = n * 10 + (*lpsz - '0');
        ++lpsz;
    }
    return n;
}

// Number of characters "%f" needs before the decimal point.
int IntegerDigits(double value)
{
    value = std::fabs(value);
    if (!std::isfinite(value) || value < 10.0)
        return 3;  // "inf", "nan" or a single digit
    // From the IEEE 754 exponent field rather than log10, which would make the daemon load libm
    // for this one call: value < 2^exponent, so it has at most exponent * log10(2) + 1 digits.
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // For 1000.0 the biased exponent 1032 gives 10 (1000 < 1024), and 10 * 30103 / 100000 + 2 = 5,
    // an upper bound on its 4 digits.
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1022;
    return exponent * 30103 / 100000 + 2;
}

// What the walk over a format found; the checked build reports the broken conditions.
struct FormatEstimate {
    long long nMaxLen = 0;  // upper bound of the output, or -1: measure exactly
    bool bNegativeWidth = false;
    bool bNegativePrecision = false;
    bool bUnknownConversion = false;
    bool bArgumentInBlock = false;  // a "%s" text lies in the block being formatted into
};

// Keeps the flags found so far, so the checked build still reports them.
FormatEstimate MeasureExactly(FormatEstimate estimate)
{
    estimate.nMaxLen = -1;
    return estimate;
}

FormatEstimate UnknownConversion(FormatEstimate estimate)
{
    estimate.bUnknownConversion = true;
    return MeasureExactly(estimate);
}

// An upper bound of the output of vsnprintf(format, argList), or -1 when the format holds
// something the estimate does not follow (the caller then measures exactly). Arguments are
// taken only to keep the walk in step with the list.
FormatEstimate EstimateFormatLength(const char* lpszFormat, va_list argList, const char* pBlockBegin,
                                    const char* pBlockEnd)
{
    FormatEstimate result;
    enum { kNoModifier, kShort, kLong };
    // The sum is kept locally and copied into the result only when the whole format was followed;
    // each early return answers -1.
    long long nMaxLen = 0;
    for (const char* lpsz = lpszFormat; *lpsz != '\0'; ++lpsz) {
        // Ordinary characters and "%%" count 1 each. The pre-increment steps past a '%', and for
        // "%%" the loop's own increment skips the second one.
        if (*lpsz != '%' || *++lpsz == '%') {
            nMaxLen += 1;
            continue;
        }

        long long nWidth = 0;
        // In the flags, '#' adds 2 for a base prefix such as "0x", and '*' takes the width from
        // the argument list, keeping the walk in step with the arguments.
        for (; *lpsz != '\0'; ++lpsz) {
            if (*lpsz == '#') {
                nMaxLen += 2;
            } else if (*lpsz == '*') {
                nWidth = va_arg(argList, int);
            } else if (*lpsz != '-' && *lpsz != '+' && *lpsz != '0' && *lpsz != ' ') {
                break;
            }
        }
        if (nWidth == 0)
            nWidth = ReadDecimal(lpsz);
        result.bNegativeWidth |= nWidth < 0;

        long long nPrecision = 0;
        bool bPrecision = false;
        if (*lpsz == '.') {
            bPrecision = true;
            ++lpsz;
            if (*lpsz == '*') {
                nPrecision = va_arg(argList, int);
                ++lpsz;
            } else {
                nPrecision = ReadDecimal(lpsz);
            }
            result.bNegativePrecision |= nPrecision < 0;
        }
        // A negative width or precision from "*" changes the layout; absurd sizes overflow.
        if (nWidth < 0 || nPrecision < 0 || nWidth > kMaxFieldWidth || nPrecision > kMaxFieldWidth)
            return MeasureExactly(result);

        int nModifier = kNoModifier;
        switch (*lpsz) {
        case 'h':
            nModifier = kShort;
            ++lpsz;
            break;
        case 'l':
            nModifier = kLong;
            ++lpsz;
            break;
        default:
            break;
        }

        long long nItemLen = 0;
        switch (*lpsz) {
        case 'c':
            if (nModifier != kNoModifier)
                return UnknownConversion(result);
            (void)va_arg(argList, int);
            nItemLen = 2;
            break;
        case 's':
            if (nModifier != kNoModifier)
                return UnknownConversion(result);
            {
                const char* pstrNextArg = va_arg(argList, const char*);
                // The range covers the block's characters and spare room, so a "%s" of this
                // string's own text is caught here. An empty text still counts 1 below.
                result.bArgumentInBlock |= pstrNextArg >= pBlockBegin && pstrNextArg <= pBlockEnd;
                if (pstrNextArg == nullptr) {
                    nItemLen = 6;  // "(null)"
                } else {
                    nItemLen = static_cast<long long>(strlen(pstrNextArg));
                    if (nItemLen < 1)
                        nItemLen = 1;
                }
            }
            break;
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'q':
            // Integers take at least 32 characters, or more when the width plus the precision
            // exceed that: "%40.5d" counts max(32, 45, 8) = 45.
            if (nModifier == kLong)
                (void)va_arg(argList, long);
            else
                (void)va_arg(argList, int);
            // Sign and prefix come on top of the precision's digits.
            nItemLen = std::max(std::max(32LL, nWidth + nPrecision), nPrecision + 3);
            break;
        case 'p':
            (void)va_arg(argList, void*);
            nItemLen = std::max(std::max(32LL, nWidth + nPrecision), nPrecision + 3);
            break;
        case 'e':
        case 'f':
        case 'g':
        case 'G':
            if (nModifier == kShort)
                return UnknownConversion(result);
            {
                // "%.2f" of 12345.0 counts max(128, 2, 2 + 6 + 8) = 128, while "%f" of 1e200
                // counts 6 + 202 + 8 = 216 from its integer digits.
                const double value = va_arg(argList, double);
                // "%f" writes every integer digit, and the precision comes on top of them.
                const long long nDigits = (bPrecision ? nPrecision : 6) +
                                          (*lpsz == 'f' ? IntegerDigits(value) : 0) + 8;
                nItemLen = std::max(std::max(128LL, nWidth + nPrecision), nDigits);
            }
            break;
        // Writes no output. Its pointer is taken only to keep the walk in step with the arguments.
        case 'n':
            (void)va_arg(argList, int*);
            nItemLen = 0;
            break;
        default:
            // Outside what the estimate follows (wide characters, "ll", "z", "L", "E", ...).
            return UnknownConversion(result);
        }
        // Only text conversions use the precision as a cut and the width as a floor: "%-8.3s" of
        // "abcdef" counts max(3, 8) = 8.
        if (*lpsz == 's' || *lpsz == 'c') {
            if (nPrecision != 0 && nPrecision < nItemLen)
                nItemLen = nPrecision;
            if (nItemLen < nWidth)
                nItemLen = nWidth;
        }
        nMaxLen += nItemLen;
        // A total above the maximum length cannot be stored anyway, so the exact measurement
        // decides, and CheckedLength throws if the output is still too long.
        if (nMaxLen > kMaxLength)
            return MeasureExactly(result);
    }
    result.nMaxLen = nMaxLen;
    return result;
}

}  // namespace

void CString::Format(const char* lpszFormat, ...)
{
    TRELK_ASSERT(AfxIsValidString(lpszFormat, false));
    va_list argList;
    va_start(argList, lpszFormat);
    FormatV(lpszFormat, argList);
    va_end(argList);
}

// Each walk over the arguments uses up a va_list, so the estimate, the optional exact measurement
// and the final write each get their own copy of the same arguments.
void CString::FormatV(const char* lpszFormat, va_list argList)
{
    TRELK_ASSERT(AfxIsValidString(lpszFormat, false));
    if (lpszFormat == nullptr) {
        AssignCopy(0, "");
        return;
    }

    va_list argListSave;
    va_copy(argListSave, argList);
    long long nEstimate;
    bool bOwnBlockUnsafe;  // an argument may live in our block: format into a new one
    {
        va_list argListWalk;
        va_copy(argListWalk, argList);
        const FormatEstimate estimate = EstimateFormatLength(
            lpszFormat, argListWalk, m_pchData, m_pchData + GetData()->nAllocLength);
        va_end(argListWalk);
        TRELK_ASSERT_TEXT(!estimate.bNegativeWidth, "nWidth >= 0");
        TRELK_ASSERT_TEXT(!estimate.bNegativePrecision, "nPrecision >= 0");
        TRELK_ASSERT_TEXT(!estimate.bUnknownConversion, "false");
        nEstimate = estimate.nMaxLen;
        // The exact measurement cannot see the arguments, so it never reuses the block either.
        bOwnBlockUnsafe = estimate.bArgumentInBlock || nEstimate < 0;
    }
    if (nEstimate < 0) {
        va_list argListMeasure;
        va_copy(argListMeasure, argList);
        nEstimate = vsnprintf(nullptr, 0, lpszFormat, argListMeasure);
        va_end(argListMeasure);
        if (nEstimate < 0) {  // the C library refuses the format or its arguments
            va_end(argListSave);
            AssignCopy(0, "");
            return;
        }
    }
    // The estimate becomes the room asked of GetBuffer: "id %d" counts 3 + 32 = 35, so the block
    // gets room 35, and the text ends up 3 plus its digits long with the spare room kept.
    const int nMaxLen = CheckedLength(nEstimate);
    // An empty output needs no new block: the string is emptied, and a private block keeps its
    // room.
    if (nMaxLen == 0) {
        char chNul;
        vsnprintf(&chNul, 1, lpszFormat, argListSave);  // still runs any "%n"
        va_end(argListSave);
        AssignCopy(0, "");
        return;
    }

    CString fresh;
    // When an argument may point into this string's block, the text is written into fresh and then
    // assigned, so GetBuffer can neither free nor overwrite a block that an argument is still read
    // from.
    CString& target = bOwnBlockUnsafe ? fresh : *this;
    char* pBuffer = target.GetBuffer(nMaxLen);
    const int nWritten = vsnprintf(pBuffer, static_cast<size_t>(nMaxLen) + 1, lpszFormat,
                                   argListSave);
    va_end(argListSave);
    TRELK_ASSERT_TEXT(nWritten < nMaxLen + 1,
                      "vsnprintf(m_pchData, nMaxLen+1, lpszFormat, argListSave) < nMaxLen+1");
    // A negative vsnprintf result leaves an empty text; otherwise the length is the C length of
    // what was written.
    target.ReleaseBuffer(nWritten < 0 ? 0 : -1);
    // The assignment shares fresh's block, or copies the characters when this string is locked.
    if (bOwnBlockUnsafe)
        *this = fresh;
}

// --- array support ------------------------------------------------------------------------

void ConstructElements(CString* pElements, int nCount)
{
    typedef CString TYPE;
    TRELK_ASSERT(nCount == 0 || AfxIsValidAddress(pElements, nCount * sizeof(TYPE)));
    if (pElements == nullptr || nCount <= 0)
        return;
    // Each element is pointed at the nil block directly instead of being built by placement new.
    // The nil block is never counted, so the destructors the array runs later release nothing for
    // these elements.
    memset(static_cast<void*>(pElements), 0, static_cast<size_t>(nCount) * sizeof(TYPE));
    for (int i = 0; i < nCount; ++i)
        pElements[i].Init();
}
