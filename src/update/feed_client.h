// The update feed's HTTPS client: one GET, redirects followed by our own
// rules, the body of the final answer.
#pragma once

#include "common/appmeta.h"
#include "update/host_look_up.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace ui::update {

// Prepares the HTTPS library for the whole process. Call once on the main
// thread before any thread of the program starts.
void global_init();

struct Request {
    std::string url{appmeta::UPDATE_URL};
    // A file of trusted certificates (PEM) in place of the system's own.
    std::string ca_file;
    // Bounds making the connection (a proxy's tunnel and the TLS handshake
    // included) and, after that, each single wait for data; not the exchange
    // as a whole, and not the look-up of a host name.
    std::chrono::milliseconds time_out{5000};
    // Looks up, before each exchange and without a time limit, the names it
    // connects to: the address's host, or, when a proxy applies, the proxy's
    // (and the target's too for SOCKS4 and SOCKS5, which leave that to us).
    Resolver resolve = look_up_host;
};

class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // False when the HTTPS library could not give a handle.
    bool ready() const { return _curl != nullptr; }

    // GETs request.url with our User-Agent, "Accept-Encoding: identity" and
    // "Connection: close" and no other header but Host, the server checked
    // against the trusted certificates and the address's host name. Follows
    // 301, 302, 303 and 307 to https addresses only: at most four redirects
    // to one address and at most ten different addresses. Returns the whole
    // body of a final 2xx answer; nothing on any failure or other status.
    // The proxy is the one that the environment names (proxy_env.h).
    std::optional<std::string> get(const Request& request);

private:
    struct Answer {
        long status = 0;
        std::string location;
        std::string body;
    };
    std::optional<Answer> exchange(const std::string& url, const Request& request);

    void* _curl = nullptr;
};

} // namespace ui::update
