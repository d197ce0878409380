/*
 * Builds the layered channel stack of a tunnel. SInstallTunnelLayers hands two builders to
 * UChannelChain: one makes the UDP socket channel at the bottom, the other stacks optional layers
 * from option flags. Each layer is constructed over the chain's current top and then added, so the
 * order of the flag checks is the stacking order, from HTTP up to the PPP pair.
 */
#include "UTunnelLayers.h"

#include "IUErrorLog.h"
#include "UChannelChain.h"
#include "UCompressionChannel.h"
#include "UException.h"
#include "UHDLCToTrelkConvertorChannel.h"
#include "UHTTPChannel.h"
#include "UHashTable.h"
#include "UPassiveFTPChannel.h"
#include "UTrelkFramePacketizerChannel.h"
#include "UTrelkPPPEmulationChannel.h"
#include "UUDPSocketChannel.h"

// Only stores the two function pointers in UChannelChain; nothing is built here.
void SInstallTunnelLayers()
{
    UChannelChain::setTunnelLayerBuilder(&SBuildTunnelLayers);
    UChannelChain::setUDPBottomBuilder(&SBuildUDPBottom);
}

IUChannel* SBuildUDPBottom(UPropertyList&)
{
    return new UUDPSocketChannel();
}

void SBuildTunnelLayers(UChannelChain& chain, unsigned long flags, UPropertyList& settings)
{
    if ((flags & U_ENABLE_HTTP_CHANNEL) != 0) {
        // An empty SessionID only draws a warning; the HTTP layer is still added.
        if (settings.getValue("SessionID", "").IsEmpty())
            ULOG_AT(::ulog::kWarning, "/UChannelChain", "", "Session ID is empty");
        chain.add(new UHTTPChannel(chain.getTopChannel()));
    }
    if ((flags & U_ENABLE_COMPRESSION_CHANNEL) != 0)
        chain.add(new UCompressionChannel(chain.getTopChannel()));
    if ((flags & U_ENABLE_PASSIVE_FTP_CHANNEL) != 0)
        chain.add(new UPassiveFTPChannel(chain.getTopChannel()));
    if ((flags & U_ENABLE_FRAME_PACKETIZER_CHANNEL) != 0)
        chain.add(new UHDLCToTrelkConvertorChannel(chain.getTopChannel()));
    if ((flags & U_ENABLE_PPP_EMULATION_CHANNEL) != 0) {
        // The two options exclude each other, but the throw comes after any lower layers chosen by
        // earlier flags were already added to the chain.
        if ((flags & U_ENABLE_FRAME_PACKETIZER_CHANNEL) != 0)
            throw UException(-1, "/UChannelChain", "", __LINE__, "EXCEPTION - %s",
                             " - U_ENABLE_PPP_EMULATION_CHANNEL is not compatible with "
                             "U_ENABLE_FRAME_PACKETIZER_CHANNEL options");
        // The PPP option adds two layers, the packetizer first and the emulation above it.
        chain.add(new UTrelkFramePacketizerChannel(chain.getTopChannel()));
        chain.add(new UTrelkPPPEmulationChannel(chain.getTopChannel()));
    }
}
