#pragma once

#include <cstdint>

// The largest body the desktop program downloads (200 MiB), and so the largest package the
// daemon copies for an installation.
constexpr uint64_t MAX_DOWNLOAD_SIZE = 209715200;
