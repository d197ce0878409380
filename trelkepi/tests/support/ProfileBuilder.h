// Writes a connectivity profile in the compact form the parser reads: all eight sections in
// their order, each empty unless given.
//
//   ProfileBuilder().serverIps({"127.0.0.1"}).localRanges({"203.0.113.0/24"}).xml()
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Collects the variable parts through chained setters, each returning the builder, and assembles
// the document only in xml(), so setters may come in any order.
class ProfileBuilder
{
public:
    ProfileBuilder& serverIps(const std::vector<std::string>& ips)
    {
        // Replaces any earlier list rather than adding to it.
        m_serverIps = ips;
        return *this;
    }
    ProfileBuilder& localRanges(const std::vector<std::string>& ranges)
    {
        m_ranges = ranges;
        return *this;
    }
    ProfileBuilder& linuxPackage(const std::string& id, const std::string& version, const std::string& source)
    {
        // Appends rather than replaces: two calls give two ITEM elements inside the one PACKAGE
        // element, each with an empty SIGNATURE.
        m_linux += "<ITEM><ID>" + id + "</ID><VERSION>" + version + "</VERSION><SIGNATURE></SIGNATURE><SOURCE>" +
                   source + "</SOURCE></ITEM>";
        return *this;
    }

    std::string xml() const
    {
        // The fixed sections come first, with a single gateway server. The three collected parts
        // then fill PACKAGE, ServerIpCheck and LocalNetCheck, which stay present but empty when
        // nothing was given.
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PROFILE>"
                           "<SERVERS><SITEM><ADDRESS>gateway</ADDRESS><ALIAS>Gateway</ALIAS></SITEM></SERVERS>"
                           "<SESSION><SAVEONEXIT>0</SAVEONEXIT></SESSION>"
                           "<LOCATIONS><CORPORATE></CORPORATE></LOCATIONS>"
                           "<AUTOUPDATE></AUTOUPDATE><AUTOUPDATE_MAC></AUTOUPDATE_MAC>"
                           "<AUTOUPDATE_LINUX><PACKAGE>" + m_linux + "</PACKAGE></AUTOUPDATE_LINUX><ServerIpCheck>";
        for (const std::string& ip : m_serverIps)
            text += "<IP_ServerIP>" + ip + "</IP_ServerIP>";
        text += "</ServerIpCheck><LocalNetCheck>";
        // Each range string is written as given inside its own element.
        for (const std::string& range : m_ranges)
            text += "<Lan_LocalSubnetRange>" + range + "</Lan_LocalSubnetRange>";
        return text + "</LocalNetCheck></PROFILE>";
    }

private:
    std::vector<std::string> m_serverIps;
    std::vector<std::string> m_ranges;
    std::string m_linux;
};

}  // namespace testsupport
