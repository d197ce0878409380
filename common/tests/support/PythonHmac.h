#pragma once
// The client-data signature worked out by Python's hmac module: the independent reference for
// tests of what the product signs under the build's key. The test target defines
// TRELK_CLIENT_DATA_KEY_HEX (the key as hexadecimal digits).
#include <cstdio>
#include <string>

#include "support/ScratchFolder.h"

#ifndef TRELK_CLIENT_DATA_KEY_HEX
#error "PythonHmac needs TRELK_CLIENT_DATA_KEY_HEX from the test target"
#endif

// Base64 of HMAC-MD5(key, text) as Python computes it, "" when Python could not run.
inline std::string PythonHmac(const std::string& text)
{
    const ScratchFolder folder("trelk-hmac");
    const std::string path = folder.write("text", text);
    if (path.empty())
        return "";
    const std::string command = std::string("python3 -c 'import base64,hmac,sys; key=bytes.fromhex(sys.argv[1]); "
                                            "print(base64.b64encode(hmac.new(key, open(sys.argv[2],\"rb\").read(), "
                                            "\"md5\").digest()).decode())' ") +
                                TRELK_CLIENT_DATA_KEY_HEX + " " + path;
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[128];
        while (fgets(line, sizeof line, pipe))
            output += line;
        pclose(pipe);
    }
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}
