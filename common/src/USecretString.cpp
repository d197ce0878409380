/*
 * Keeps secret bytes in a private heap copy with a trailing NUL and wipes that copy with
 * explicit_bzero before freeing it. Copies allocate their own buffer through assign. Moves hand
 * the buffer over and leave the source empty, so only its new owner wipes it.
 */
#include "USecretString.h"

#include <string.h>

#include <cstring>
#include <utility>

USecretString::USecretString(const char* text)
{
    // A null text gives an empty string with no buffer.
    if (text != nullptr)
        assign(text, std::strlen(text));
}

USecretString::USecretString(const char* data, size_t length)
{
    assign(data, length);
}

USecretString::USecretString(const USecretString& other)
{
    assign(other.data(), other.size());
}

USecretString::USecretString(USecretString&& other) noexcept
    : m_pData(std::exchange(other.m_pData, nullptr)), m_nLength(std::exchange(other.m_nLength, 0))
{
}

USecretString& USecretString::operator=(const USecretString& other)
{
    if (this != &other)
        assign(other.data(), other.size());
    return *this;
}

USecretString& USecretString::operator=(USecretString&& other) noexcept
{
    if (this != &other) {
        clear();
        m_pData = std::exchange(other.m_pData, nullptr);
        m_nLength = std::exchange(other.m_nLength, 0);
    }
    return *this;
}

USecretString::~USecretString()
{
    clear();
}

void USecretString::assign(const char* data, size_t length)
{
    // Copied before the old bytes go: `data` may point into them.
    char* copy = nullptr;
    // A zero length allocates nothing and leaves m_pData null, so data may be null then.
    if (length != 0) {
        copy = new char[length + 1];
        std::memcpy(copy, data, length);
        copy[length] = '\0';
    }
    clear();
    m_pData = copy;
    m_nLength = length;
}

void USecretString::clear()
{
    if (m_pData != nullptr) {
        // Wipes length + 1 bytes so the NUL added by assign is covered too.
        explicit_bzero(m_pData, m_nLength + 1);
        delete[] m_pData;
    }
    m_pData = nullptr;
    m_nLength = 0;
}
