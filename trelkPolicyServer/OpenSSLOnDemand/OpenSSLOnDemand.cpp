// The daemon loads OpenSSL when a command first needs it, not at start: most of its starts
// answer a version query or a check that makes no connection, and loading and binding
// libssl and libcrypto took about as long as the rest of such a start. The daemon links
// entry stubs (OpenSSLOnDemand.S) in place of the libraries; the first call through one
// of them lands here.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" void* trelk_openssl_slots[];

namespace {

const char* const kFunctionNames[] = {
#define TRELK_OPENSSL_ON_DEMAND(name) #name,
#include "OpenSSLOnDemand.def"
#undef TRELK_OPENSSL_ON_DEMAND
};

// The libraries cannot be missing where the package is installed (it depends on them):
// without them the daemon can do nothing, so it says why and ends.
[[noreturn]] void giveUp(const char* what)
{
    const char* detail = dlerror();
    std::fprintf(stderr, "trelkPolicyServer: OpenSSL cannot be loaded: %s%s%s\n", what, detail ? ": " : "",
                 detail ? detail : "");
    std::_Exit(1);
}

}  // namespace

// The daemon runs one thread (its commands, rounds and timers take turns on it), so the
// first call is never made twice at once.
extern "C" __attribute__((visibility("hidden"))) void trelk_openssl_load()
{
    static bool loaded = false;
    if (loaded)
        return;
    // libssl brings libcrypto; lookups through its handle search both.
    void* library = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        giveUp("libssl.so.3");
    for (size_t i = 0; i < sizeof kFunctionNames / sizeof kFunctionNames[0]; ++i) {
        void* function = dlsym(library, kFunctionNames[i]);
        if (function == nullptr)
            giveUp(kFunctionNames[i]);
        trelk_openssl_slots[i] = function;
    }
    // Like the bound imports of full RELRO, the filled slots are read-only from now on.
    const long page = sysconf(_SC_PAGESIZE);
    const auto start = reinterpret_cast<uintptr_t>(trelk_openssl_slots) & ~static_cast<uintptr_t>(page - 1);
    const auto end = reinterpret_cast<uintptr_t>(&trelk_openssl_slots[sizeof kFunctionNames / sizeof kFunctionNames[0]]);
    if (mprotect(reinterpret_cast<void*>(start), end - start, PROT_READ) != 0)
        giveUp("the function table cannot be made read-only");
    loaded = true;
}

// Wiping needs no library: the daemon wipes secrets on paths that never load OpenSSL (the
// session identifier of a version query, at exit).
extern "C" __attribute__((visibility("hidden"))) void OPENSSL_cleanse(void* pointer, size_t length)
{
    explicit_bzero(pointer, length);
}
