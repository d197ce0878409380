// Address texts and socket addresses, netmasks and prefix lengths.
//
// Socket addresses are the system's: IPv4 (sockaddr_in) or IPv6 (sockaddr_in6). Every function
// reports by its result (sock_ntop by an empty text) and logs what it refuses; none throws.
#pragma once

#include <sys/socket.h>

#include "String.h"

// Reads a numeric address text (no name look-up) into *out: 0 and *length set to the address
// length; 1 when the address is longer than *length (nothing written); the resolver's error
// code when the text is no address.
int sock_pton(const char* text, sockaddr* out, unsigned int* length);
// The address as text; an IPv6 address with a scope id gets "%" and the interface name
// (link-local and link-scope multicast addresses whose interface exists) or the id in decimal.
// "" for a null address, another family or a failed conversion.
CString sock_ntop(const sockaddr* address);
// Adds up the prefix bits of count mask bytes (0x00, 0x80, ..., 0xFF each; their order is not
// examined) into *prefixLength: 0, or -1 for a missing pointer, a count above 16 or another byte.
int mask2plen(const unsigned char* bytes, int count, unsigned char* prefixLength);
// Writes the mask of prefixLength leading one bits into the address field of *mask for its
// family (IPv4: at most 32, IPv6: at most 128); family and port stay. 0, or -1 when refused.
int plen2mask(int prefixLength, sockaddr* mask);
// mask2plen of the address field of an IPv4 or IPv6 mask: 0, or -1 when refused.
int sock_mask2plen(const sockaddr* mask, unsigned char* prefixLength);
