// Looking a host name up, apart from the connection: the update check's
// time-out bounds the connection but not the look-up.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ui::update {

// The addresses of `host` for a TCP connection to `port`, as numeric text
// ("192.0.2.1", "2001:db8::1"), in the order to try them; none when the
// look-up fails.
using Resolver = std::function<std::vector<std::string>(const std::string& host, int port)>;

// The system's look-up (getaddrinfo: /etc/hosts, DNS, ...), as long as it
// takes. A resolver that waits for one name server before it asks the next
// can take several seconds for an answer that is right all the same.
std::vector<std::string> look_up_host(const std::string& host, int port);

// Whether `host` is an IPv4 address or an IPv6 one, brackets and all, which
// needs no look-up.
bool is_ip_literal(const std::string& host);

} // namespace ui::update
