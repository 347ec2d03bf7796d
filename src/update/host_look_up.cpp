/*
 * Turns a host name into numeric address texts through the system's blocking resolver, and tells
 * literals from names by parsing alone; the two functions share no state.
 */
#include "update/host_look_up.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace ui::update {

namespace {

struct AddrinfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

} // namespace

std::vector<std::string> look_up_host(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0)
        return {};
    const std::unique_ptr<addrinfo, AddrinfoFree> owned(found);

    std::vector<std::string> addresses;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        char text[NI_MAXHOST];
        if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        // The first of equal texts stays, so the resolver's order of preference survives.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.emplace_back(text);
    }
    return addresses;
}

bool is_ip_literal(const std::string& host)
{
    unsigned char address[sizeof(in6_addr)];
    if (inet_pton(AF_INET, host.c_str(), address) == 1)
        return true;
    if (host.size() < 2 || host.front() != '[' || host.back() != ']')
        return false;
    // A zone ("%eth0") may follow the address itself.
    const std::string inner = host.substr(1, host.find_first_of("%]") - 1);
    // For "[fe80::1%eth0]" the cut falls at index 8, which leaves the seven characters "fe80::1";
    // an IPv6 address without brackets has already returned false.
    return inet_pton(AF_INET6, inner.c_str(), address) == 1;
}

} // namespace ui::update
