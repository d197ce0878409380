// The layers of the EnabledChannels flag word, written once: UChannelChain.h makes the
// CHANNEL_CHAIN_FLAG enum of this list and UChannelChain.cpp the names of the chain's "enter"
// log line, in this order (SChannelChainFlagText).
//
// No include guard: the includer defines CHANNEL_CHAIN_FLAG_ENTRY(name, bit) and undefines it after.
CHANNEL_CHAIN_FLAG_ENTRY(U_ENABLE_SOCKET_CHANNEL, 0x1)             // required: the TCP socket channel at the bottom
CHANNEL_CHAIN_FLAG_ENTRY(U_ENABLE_SSL_CHANNEL, 0x4)                // USSLChannel over the bottom channel
CHANNEL_CHAIN_FLAG_ENTRY(U_ENABLE_PROXY_CHANNEL, 0x2)              // logged only; the socket channel reads the proxy keys
CHANNEL_CHAIN_FLAG_ENTRY(U_ENABLE_HTTP_CHANNEL, 0x8)               // tunnel opening over the layer below
CHANNEL_CHAIN_FLAG_ENTRY(U_ENABLE_PPP_EMULATION_CHANNEL, 0x800)    // frame packetizer plus PPP emulation
CHANNEL_CHAIN_FLAG_ENTRY(U_ENABLE_COMPRESSION_CHANNEL, 0x10)       // pass-through compression layer
CHANNEL_CHAIN_FLAG_ENTRY(U_ENABLE_PASSIVE_FTP_CHANNEL, 0x20)       // passive-FTP rewriting layer
CHANNEL_CHAIN_FLAG_ENTRY(U_USE_UDP_SOCKET, 0x40)                   // UDP bottom channel instead of TCP
CHANNEL_CHAIN_FLAG_ENTRY(U_ENABLE_FRAME_PACKETIZER_CHANNEL, 0x100) // HDLC-to-frame converter
CHANNEL_CHAIN_FLAG_ENTRY(U_USE_BLOCKING_SOCKET, 0x400)             // logged only
