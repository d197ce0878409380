// Precondition reports and debug output of the utils module.
//
// The library is built twice. The checked variant (TRELK_CHECKED=1, used by the desktop
// program) tests the preconditions of the text type, the array and the block allocator and
// reports a failed test through AfxAssertFailed, then carries on. The unchecked variant (the
// daemon) compiles the tests away.
#pragma once

#include <cstddef>

// Flag word of the debug output: 2 = system log, 1 = standard output. Holds 2 from the start.
extern unsigned g_debugOutputFlags;

// Reports a failed precondition ("%s:%u: %s\nAssertion '%s' failed, continuing...\n") to the
// system log at informational priority when flag 2 of g_debugOutputFlags is set. Returns.
void AfxAssertFailed(const char* condition, const char* file, unsigned line, const char* function);

// "[%4d] " with the process id, then the formatted text (at most 10240 bytes in all), to the
// system log (flag 2) and/or standard output (flag 1). Always returns 0.
int SDebugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Test seam: when set, every report is also handed to this function. Answers the previous one.
typedef void (*AfxAssertHook)(const char* condition, const char* file, unsigned line,
                              const char* function);
AfxAssertHook AfxSetAssertHook(AfxAssertHook hook);

// Only test that the pointer is not null; they exist for the precondition tests.
bool AfxIsValidString(const char* psz, bool bWritable = false);
bool AfxIsValidAddress(const void* p, size_t nBytes, bool bReadWrite = true);

// TRELK_ASSERT(cond): tested and reported in the checked build only; cond is not evaluated
// otherwise. TRELK_VERIFY(cond): cond is always evaluated, reported in the checked build only.
// The condition text in a report is the source text of cond; TRELK_ASSERT_TEXT reports the
// given text instead.
#if defined(TRELK_CHECKED) && TRELK_CHECKED
#define TRELK_ASSERT_TEXT(cond, text) \
    ((cond) ? (void)0 : AfxAssertFailed(text, __FILE__, __LINE__, __func__))
#define TRELK_ASSERT(cond) TRELK_ASSERT_TEXT(cond, #cond)
#define TRELK_VERIFY(cond) TRELK_ASSERT(cond)
#else
#define TRELK_ASSERT_TEXT(cond, text) ((void)0)
#define TRELK_ASSERT(cond) ((void)0)
#define TRELK_VERIFY(cond) ((void)(cond))
#endif
