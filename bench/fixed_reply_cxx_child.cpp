// The yardstick of daemon_spawn.sh: the least a C++ program on the daemon's shared libraries
// can do for one version request. It reads the 4-byte command and answers the 24 bytes the
// daemon answers. It is linked as the daemon is (libstdc++, Boost.Filesystem, libssl and
// libcrypto, release flags, --as-needed) and calls into each of those libraries once, so that
// the linker keeps them and the loader maps, relocates and binds them at every start, as it
// does for the daemon.
#include <string>

#include <boost/filesystem/path.hpp>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <unistd.h>

#include "spawn_exchange.h"

int main(int, char** argv)
{
    char command[4];
    if (!spawnexchange::ReadAll(0, command, sizeof command))
        return 1;
    // One cheap call into each library; the reply depends on them, so none is optimised away.
    const std::string name = boost::filesystem::path(argv[0]).filename().string();  // Boost.Filesystem
    const bool libraries = !name.empty() && OpenSSL_version_num() != 0      // libcrypto
                           && SSL_alert_type_string_long(2 << 8) != nullptr;  // libssl
    std::string reply(std::string("\1\0\0\0\20\0\0\0", 8) + "7261.2025.1009.1");  // libstdc++
    if (!libraries)
        reply[0] = 0;
    return write(1, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size()) ? 0 : 1;
}
