// The proxy that the environment names for the update check, chosen the way
// curl chooses it, so that the client knows which host names the exchange
// will need before curl starts.
#pragma once

#include <optional>
#include <string>

namespace ui::update {

// The proxy for an https address on `host` (brackets of an IPv6 address
// removed): https_proxy, else HTTPS_PROXY, else all_proxy, else ALL_PROXY,
// an empty variable counting as unset, unless no_proxy (else NO_PROXY)
// exempts the host. None when there is no proxy.
std::optional<std::string> environment_proxy(const std::string& host);

// Whether a no_proxy list exempts `host`, as curl (7.88) matches it: "*"
// alone exempts every host; otherwise names separated by commas or blanks.
// A host name matches a name equal to it, or one of the domains it lies
// in ("feed.test" and ".feed.test" both hold "a.feed.test", never
// "afeed.test"), letters in either case, a dot at either end of a name and
// at the end of the host ignored. An IPv4 address matches an equal address
// or a network "a.b.c.d/bits". Anything else, IPv6 addresses included, is
// compared as a host name.
bool no_proxy_exempts(const std::string& host, const std::string& no_proxy);

// A proxy address as curl reads it, for what the client must look up.
struct ProxyAddress {
    std::string host; // IPv6 addresses in brackets
    int port = 0;
    // SOCKS4 and SOCKS5 leave the target's look-up to the client; an HTTP
    // or HTTPS proxy, socks4a and socks5h look it up themselves.
    bool target_looked_up_here = false;
};

// `proxy` as curl parses it: without a scheme an HTTP proxy; without a port
// 443 for an HTTPS proxy, 1080 otherwise. None for an address curl would
// refuse (unreadable, or a scheme it has no proxy for).
std::optional<ProxyAddress> read_proxy_address(const std::string& proxy);

} // namespace ui::update
