// A resolver for UDNSCacheEx::setResolver that answers from a table with real addrinfo
// lists and counts its calls per name. "unix" in an answer stands for an AF_UNIX entry.
//
//     ScriptedResolver resolver;
//     resolver.answers["gw.test"] = {"127.0.0.2", "127.0.0.1"};
//     resolver.install(cache);
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <map>
#include <string>
#include <vector>

#include "UDNSCacheEx.h"

// A resolver that answers from a table, builds real addrinfo lists and counts its calls.
struct ScriptedResolver
{
    std::map<std::string, std::vector<std::string>> answers;
    std::map<std::string, int> calls;
    int failure = EAI_NONAME;
    addrinfo lastHints{};

    void install(UDNSCacheEx& cache)
    {
        cache.setResolver([this](const char* n, const addrinfo* h, addrinfo** r) { return resolve(n, h, r); },
                          &ScriptedResolver::release);
    }

    static addrinfo* makeNode(const std::string& address)
    {
        auto* node = new addrinfo{};
        node->ai_socktype = SOCK_STREAM;
        node->ai_protocol = IPPROTO_TCP;
        if (address.find(':') != std::string::npos) {
            auto* sa = new sockaddr_in6{};
            sa->sin6_family = AF_INET6;
            inet_pton(AF_INET6, address.c_str(), &sa->sin6_addr);
            node->ai_family = AF_INET6;
            node->ai_addr = reinterpret_cast<sockaddr*>(sa);
            node->ai_addrlen = sizeof *sa;
        } else if (address == "unix") {
            node->ai_family = AF_UNIX;  // skipped by the cache
        } else {
            auto* sa = new sockaddr_in{};
            sa->sin_family = AF_INET;
            inet_pton(AF_INET, address.c_str(), &sa->sin_addr);
            node->ai_family = AF_INET;
            node->ai_addr = reinterpret_cast<sockaddr*>(sa);
            node->ai_addrlen = sizeof *sa;
        }
        return node;
    }

    static void release(addrinfo* list)
    {
        while (list != nullptr) {
            addrinfo* next = list->ai_next;
            if (list->ai_family == AF_INET6)
                delete reinterpret_cast<sockaddr_in6*>(list->ai_addr);
            else
                delete reinterpret_cast<sockaddr_in*>(list->ai_addr);
            delete list;
            list = next;
        }
    }

    int resolve(const char* node, const addrinfo* hints, addrinfo** result)
    {
        lastHints = *hints;
        ++calls[node];
        auto it = answers.find(node);
        if (it == answers.end())
            return failure;
        addrinfo* head = nullptr;
        addrinfo** tail = &head;
        for (const std::string& address : it->second) {
            *tail = makeNode(address);
            tail = &(*tail)->ai_next;
        }
        *result = head;
        return 0;
    }
};
