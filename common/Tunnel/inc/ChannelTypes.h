// Type identifiers answered by IUChannel::getType. Identifiers 1, 6 to 11 and 14 to 16
// belong to no channel class.
#pragma once

enum CHANNEL_TYPE : int
{
    CHANNEL_TYPE_SOCKET = 0,                  // USocketChannel: TCP, bottom of a stack
    CHANNEL_TYPE_SSL = 2,                     // USSLChannel: TLS over the channel below
    CHANNEL_TYPE_HTTP = 3,                    // UHTTPChannel: HTTP tunnel opening
    CHANNEL_TYPE_COMPRESSION = 4,             // UCompressionChannel: pass-through
    CHANNEL_TYPE_PASSIVE_FTP = 5,             // UPassiveFTPChannel: rewrites PASV answers
    CHANNEL_TYPE_UDP_SOCKET = 12,             // UUDPSocketChannel: UDP, bottom of a stack
    CHANNEL_TYPE_FRAME_PACKETIZER = 13,       // UFramePacketizerChannel and UHDLCToTrelkConvertorChannel
    CHANNEL_TYPE_TRELK_FRAME_PACKETIZER = 17, // UTrelkFramePacketizerChannel: length-prefixed frames
    CHANNEL_TYPE_PPP_EMULATION = 18,          // UTrelkPPPEmulationChannel
};
