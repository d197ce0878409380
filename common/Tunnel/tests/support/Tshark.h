// Decodes HDLC-framed PPP with Wireshark's command-line tools, as an independent reader:
// text2pcap turns hex lines into a capture with the user link type 147, which tshark reads as
// "ppp_raw_hdlc" with the 16-bit FCS of RFC 1662.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

/// Whether text2pcap and tshark are installed.
inline bool haveTshark()
{
    return std::system("command -v tshark >/dev/null && command -v text2pcap >/dev/null") == 0;
}

/// One line per frame of the text2pcap input `textFile`, the `fields` ("-e name" each)
/// separated by blanks.
inline std::string tsharkFields(const std::string& textFile, const std::string& fields)
{
    const std::string pcap = textFile + ".pcap";
    const std::string command = "text2pcap -q -l 147 " + textFile + " " + pcap + " && tshark -r " + pcap +
                                " -o 'uat:user_dlts:\"User 0 (DLT=147)\",\"ppp_raw_hdlc\",\"0\",\"\",\"0\",\"\"'"
                                " -o ppp.fcs_type:16-Bit -T fields -E separator=/s " +
                                fields + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, pipe))
            output += line;
        pclose(pipe);
    }
    std::remove(pcap.c_str());
    return output;
}
