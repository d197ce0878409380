#include "ChannelProperties.h"

#include <cstdio>

// Reads a port property. Missing or non-numeric text sets the port to 0 and succeeds; a value
// outside 0..65535 fails and leaves *port untouched.
bool SReadPortProperty(UPropertyList& properties, const char* name, unsigned short* port)
{
    CString text = properties.getValue(name, "");
    long value = 0;
    if (std::sscanf(text, "%ld", &value) != 1) {
        *port = 0;
        return true;
    }
    if (value < 0 || value > 0xFFFF)
        return false;
    *port = static_cast<unsigned short>(value);
    return true;
}
