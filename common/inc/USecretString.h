// A text that holds a secret, such as the gateway session identifier: the bytes are
// overwritten with zeros whenever the object lets go of them (destruction, assignment, clear,
// a move out of it), so no copy is left in memory the program no longer owns. A copy is a
// secret of its own with the same rule. Never logged by the classes that hold one.
//
//     USecretString session(argv[3]);     // then overwrite argv[3]
//     SIsRequestToken(session.data(), session.size());
//     request += session.c_str();          // and wipe `request` after use (SZeroStringAndRelease)
//
// Not synchronised; a plain value.
#pragma once

#include <cstddef>

class USecretString
{
public:
    USecretString() = default;
    // A copy of the C text (null: empty).
    explicit USecretString(const char* text);
    // A copy of `length` bytes (NUL bytes included).
    USecretString(const char* data, size_t length);
    USecretString(const USecretString& other);
    // Takes the other's bytes; the other is left empty.
    USecretString(USecretString&& other) noexcept;
    USecretString& operator=(const USecretString& other);
    USecretString& operator=(USecretString&& other) noexcept;
    // Wipes.
    ~USecretString();

    // Wipes the current bytes, then keeps a copy of these.
    void assign(const char* data, size_t length);
    // Wipes the bytes; the text is empty afterwards.
    void clear();

    // NUL-terminated; "" when empty. Valid until the next change of the object.
    const char* c_str() const { return m_pData != nullptr ? m_pData : ""; }
    const char* data() const { return c_str(); }
    size_t size() const { return m_nLength; }
    bool empty() const { return m_nLength == 0; }

private:
    char* m_pData = nullptr;  // m_nLength bytes and a NUL, or null when empty
    size_t m_nLength = 0;
};
