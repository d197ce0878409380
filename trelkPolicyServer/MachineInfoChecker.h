#pragma once

#include <string>

#include <ifaddrs.h>

#include "CheckerBase.h"

// Where the interface-address list comes from: the system's getifaddrs, or a list a test
// builds. Get answers as getifaddrs does (0, or -1 with errno set); Free releases what Get made.
class InterfaceAddressSource {
public:
    virtual ~InterfaceAddressSource() = default;
    virtual int Get(ifaddrs** list);
    virtual void Free(ifaddrs* list);
};

// Checker type CHECK_MACHINE_INFO: reports the network adapters that are up, neither loopback
// nor point-to-point, with a 6-byte hardware address:
//     netadaptercount=2&netadapternames=eth0\;wlan0\;&netadaptermacaddresses=00%3A1A...\;0A...\;
// Names and upper-case addresses are percent-encoded; every item is followed by "\;". The reply
// is empty when no adapter qualifies or the list cannot be read; the result is always true.
// The request is not read.
class MachineInfoChecker : public CheckerBase {
public:
    // source, when given, must outlive the checker; null uses getifaddrs.
    explicit MachineInfoChecker(const std::vector<char>& request, InterfaceAddressSource* source = nullptr);

    int GetType() const override;
    // Rebuilds the reply (a kept checker does not grow it).
    bool DoRun(const std::vector<char>& request, std::vector<char>& reply) override;

    // Builds the reply from the current list; on a failed read it stays as it was.
    void GetNetInfo(std::vector<char>& reply);
    // Whether one list entry is the link-layer entry of a qualifying adapter.
    static bool IsSuitableInterface(const ifaddrs* entry);

private:
    InterfaceAddressSource* m_source;
};
