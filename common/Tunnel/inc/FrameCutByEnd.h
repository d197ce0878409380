// What every reader of the gateway's frames answers when the gateway's stream ends in order
// (its transport's Read answers CHANNEL_PEER_CLOSED) with a frame begun and not whole: a header,
// or part of what a header announced, or a frame being skipped, and then the end. That frame
// never reaches the local peer, so the end is not one of a whole stream: the reader's Read
// answers CHANNEL_FAILED with this error, as the TLS layer does for a record cut short, and the
// pass ends as for any end of the gateway side but its orderly one (a reset of a local byte
// stream, a failed run, or a reconnection). Bytes that begin no frame (a header that is none)
// are dropped as anywhere else in the stream.
#pragma once

#include <cerrno>

inline constexpr int kFrameCutByEndError = EPROTO;
inline constexpr char kFrameCutByEndText[] = "the gateway's stream ended in order inside a frame";
