// Gateway simulator answers with bodies and headers, written in the short form of --answer.
//
//   const GatewayPages pages({{"token", {"<data><token>t1</token></data>", {"Set-Cookie: MRHSession=s1"}}}});
//   GatewaySimulator gateway = pages.start({"/logon=200#token,302>/x#token", "/other=404"}, leaf);
//
// An item "CODE[>LOCATION][#NAME]" answers with the status, the Location (none for "-"), and
// the body and header lines of NAME ("<html>CODE</html>" without a name). Pages whose items
// name no part go to --answer as they are; the others become a --script file in a scratch
// folder of these pages. `extra` arguments (such as "--second-host") go on as they are.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/GatewaySimulator.h"
#include "support/ScratchFolder.h"

class GatewayPages
{
public:
    struct Part
    {
        std::string body;
        std::vector<std::string> headers;  // "Name: value"
    };

    explicit GatewayPages(std::map<std::string, Part> parts) : m_parts(std::move(parts)) {}

    GatewaySimulator start(const std::vector<std::string>& specs, const TestCA::Leaf* leaf = nullptr,
                           const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> plain;
        std::string json;
        for (const std::string& spec : specs) {
            const size_t split = spec.rfind('=');
            if (spec.find('#', split) == std::string::npos) {
                plain.push_back(spec);
                continue;
            }
            json += std::string(json.empty() ? "{" : ", ") + Quote(spec.substr(0, split)) + ": [";
            std::string items = spec.substr(split + 1);
            for (size_t from = 0; from <= items.size();) {
                const size_t end = std::min(items.find(',', from), items.size());
                json += (from ? ", " : "") + Answer(items.substr(from, end - from));
                from = end + 1;
            }
            json += "]";
        }
        std::vector<std::string> args = extra;
        if (!json.empty()) {
            const std::string path = m_scripts.write("script-" + std::to_string(++m_started) + ".json", json + "}");
            if (!path.empty())
                args.insert(args.end(), {"--script", path});
        }
        return GatewaySimulator(plain, leaf, args);
    }

    GatewayPages(const GatewayPages&) = delete;
    GatewayPages& operator=(const GatewayPages&) = delete;

private:
    static std::string Quote(const std::string& text)
    {
        std::string out = "\"";
        for (const unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    }

    std::string Answer(const std::string& item) const
    {
        const size_t hash = item.find('#');
        const std::string head = item.substr(0, hash);
        const size_t arrow = head.find('>');
        const std::string status = head.substr(0, arrow);
        std::string json = "{\"status\": " + status;
        const int code = std::stoi(status);
        if (code >= 300 && code < 400) {
            const std::string location = arrow == std::string::npos ? "/" : head.substr(arrow + 1);
            if (location != "-")
                json += ", \"location\": " + Quote(location.empty() ? "/" : location);
        }
        const auto part = hash == std::string::npos ? m_parts.end() : m_parts.find(item.substr(hash + 1));
        json += ", \"body\": " + Quote(part != m_parts.end() ? part->second.body : "<html>" + status + "</html>\n");
        if (part != m_parts.end() && !part->second.headers.empty()) {
            json += ", \"headers\": [";
            for (size_t i = 0; i < part->second.headers.size(); ++i) {
                const std::string& line = part->second.headers[i];
                const size_t colon = line.find(':');
                json += (i ? ", [" : "[") + Quote(line.substr(0, colon)) + ", " +
                        Quote(line.substr(line.find_first_not_of(' ', colon + 1))) + "]";
            }
            json += "]";
        }
        return json + "}";
    }

    std::map<std::string, Part> m_parts;
    ScratchFolder m_scripts{"trelk-gateway-script"};
    mutable int m_started = 0;
};
