// Reading channel settings out of a property list.
#pragma once

#include "UHashTable.h"

// Reads the port named `name` as "%d": an absent or non-numeric value gives 0. A number outside
// 0..65535 is refused (false, *port untouched): a port is never cut to its low 16 bits, which
// would send a connection to another port than the one configured.
bool SReadPortProperty(UPropertyList& properties, const char* name, unsigned short* port);
