// The tunnel layers of UChannelChain: the UDP bottom (U_USE_UDP_SOCKET) and the layers
// above the TLS channel that only the tunnel asks for (tunnel opening, compression, passive
// FTP, frame conversion, PPP emulation). See CHANNEL_STACKS.md beside the code.
#pragma once

class UPropertyList;
class UChannelChain;
class IUChannel;

// Installs the builders below as UChannelChain's hooks. Idempotent; every owner of a tunnel
// chain (the tunnel tie) calls it before its first createChain.
void SInstallTunnelLayers();

// Puts the tunnel layers that `flags` names on top of `chain`, each over the layer created
// last, in this order: tunnel opening (0x8), compression (0x10), passive FTP (0x20),
// HDLC-to-frame converter (0x100), frame packetizer plus PPP emulation (0x800). Throws
// UException (code -1) for 0x800 together with 0x100; the layers made so far stay.
void SBuildTunnelLayers(UChannelChain& chain, unsigned long flags, UPropertyList& settings);

// The bottom channel of U_USE_UDP_SOCKET: a new UUDPSocketChannel (the chain then holds no
// socket object).
IUChannel* SBuildUDPBottom(UPropertyList& settings);
