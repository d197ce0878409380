#include "BuiltInKeys.h"

// Defines g_clientDataKey and g_szSigningCertificate from the build settings.
#include "trelk_built_in_keys.h"

const size_t g_cbSigningCertificate = sizeof(g_szSigningCertificate) - 1;
