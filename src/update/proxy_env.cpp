/*
 * Finds the proxy that environment variables name for a host, and takes a proxy address apart with
 * curl's URL parser. environment_proxy tests the exemption list first and looks for a proxy
 * variable only when the host is not exempt; the string it returns is in the form
 * read_proxy_address accepts. Matching picks its method by the host alone: an IPv4 host is
 * compared with entries as networks, any other host as a name. Nothing is kept between calls, so
 * each look-up reads the environment anew.
 */
#include "update/proxy_env.h"

#include "update/curl_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace ui::update {

namespace {

// curl takes a variable that is set but empty as not set.
std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

// The order of `names` is the precedence: the first non-empty value wins, and values are never
// merged.
std::optional<std::string> first_variable(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (auto value = variable(name))
            return value;
    }
    return std::nullopt;
}

// ASCII only and independent of the locale, unlike std::tolower.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_letters(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

bool name_matches(std::string_view host, std::string_view name)
{
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    if (!name.empty() && name.front() == '.')
        name.remove_prefix(1);
    if (name.size() == host.size())
        return same_letters(host, name);
    // The character before the suffix must be a dot. For "a.feed.test" (11) and "feed.test" (9),
    // index 1 is the dot and the rest is compared; for "afeed.test", index 0 is "a", so it fails.
    // The size test must come first, as the unsigned subtraction would wrap for a longer name.
    return name.size() < host.size() && host[host.size() - name.size() - 1] == '.'
           && same_letters(host.substr(host.size() - name.size()), name);
}

std::optional<std::uint32_t> ipv4(const std::string& text)
{
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1)
        return std::nullopt;
    // Host byte order puts the network's leading bits at the top, where network_matches masks
    // them.
    return ntohl(address.s_addr);
}

// A prefix length of 0 or none means the whole address, as with curl.
bool network_matches(std::uint32_t host, std::string_view entry)
{
    const auto slash = entry.find('/');
    const auto network = ipv4(std::string(entry.substr(0, slash)));
    if (!network)
        return false;
    const int bits = slash == std::string_view::npos ? 0 : std::atoi(std::string(entry.substr(slash + 1)).c_str());
    if (bits < 0 || bits > 32)
        return false;
    // Also keeps 0 away from the shift below, since shifting a 32-bit value by 32 is undefined.
    if (bits == 0 || bits == 32)
        return host == *network;
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - bits);
    return ((host ^ *network) & mask) == 0;
}

// The views point into `list`, whose characters must outlive them. Runs of separators yield no
// empty entries: "a, b" gives "a" and "b".
std::vector<std::string_view> entries(std::string_view list)
{
    std::vector<std::string_view> out;
    constexpr std::string_view separators = ", \t";
    for (auto start = list.find_first_not_of(separators); start != std::string_view::npos;
         start = list.find_first_not_of(separators, start)) {
        // The last entry has no separator after it; min turns npos into the list's end.
        const auto end = std::min(list.find_first_of(separators, start), list.size());
        out.push_back(list.substr(start, end - start));
        start = end;
    }
    return out;
}

} // namespace

bool no_proxy_exempts(const std::string& host, const std::string& no_proxy)
{
    if (host.empty() || no_proxy.empty())
        return false;
    // Holds for the whole list only; a "*" among other entries is compared literally.
    if (no_proxy == "*")
        return true;
    const auto address = ipv4(host);
    for (const std::string_view entry : entries(no_proxy)) {
        if (address ? network_matches(*address, entry) : name_matches(host, entry))
            return true;
    }
    return false;
}

std::optional<std::string> environment_proxy(const std::string& host)
{
    const auto no_proxy = first_variable({"no_proxy", "NO_PROXY"});
    if (no_proxy && no_proxy_exempts(host, *no_proxy))
        return std::nullopt;
    // No variable names http_proxy's upper-case form here: curl ignores it
    // for http only, and this address is https.
    return first_variable({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
}

std::optional<ProxyAddress> read_proxy_address(const std::string& proxy)
{
    const Url url(curl_url());
    // The flags curl reads a proxy address with: its made-up schemes, and
    // http when none is given.
    if (!url
        || curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME)
               != CURLUE_OK)
        return std::nullopt;
    std::string scheme = url_part(url.get(), CURLUPART_SCHEME);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), lower);
    ProxyAddress out;
    int default_port = 1080;
    if (scheme == "https")
        default_port = 443;
    else if (scheme == "socks4" || scheme == "socks" || scheme == "socks5")
        out.target_looked_up_here = true;
    else if (scheme != "http" && scheme != "socks4a" && scheme != "socks5h")
        return std::nullopt;
    out.host = url_part(url.get(), CURLUPART_HOST, CURLU_URLDECODE);
    if (out.host.empty())
        return std::nullopt;
    const std::string port = url_part(url.get(), CURLUPART_PORT);
    // atoi suffices, as curl's parser has already refused a port that is not a valid number.
    out.port = port.empty() ? default_port : std::atoi(port.c_str());
    return out;
}

} // namespace ui::update
