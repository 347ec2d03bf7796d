#include "update/feed_client.h"

#include "update/curl_url.h"
#include "update/proxy_env.h"

#include <curl/curl.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace ui::update {

namespace {

// A target that four earlier redirects already led to, or a redirect after
// ten different addresses, is a loop or near enough.
constexpr int MAX_REDIRECTS_TO_ONE = 4;
constexpr std::size_t MAX_ADDRESSES = 10;

const std::string USER_AGENT = std::string("TandrelFREE/") + std::string(appmeta::VERSION);

using Clock = std::chrono::steady_clock;

// The per-wait time-out. curl's own CURLOPT_LOW_SPEED_* would end a transfer
// that sends a byte every two seconds (it bounds an average rate, not a
// wait), and its progress function comes only about once a second, so
// `run` drives the transfer itself and never sleeps past the moment a wait
// runs out. A wait ends with anything the connection receives, however
// little: a header line that comes a byte at a time is alive although no
// line is whole for a long while. Until the connection is made, curl's
// connect time-out holds instead.
struct Watch {
    std::chrono::milliseconds limit;
    bool connected = false;
    Clock::time_point last = Clock::now();

    void alive() { last = Clock::now(); }
    Clock::time_point deadline() const { return last + limit; }
};

struct Transfer {
    Watch watch;
    std::string body;
};

int on_connected(void* data, char*, char*, int, int)
{
    auto& watch = static_cast<Transfer*>(data)->watch;
    watch.connected = true;
    watch.alive();
    return CURL_PREREQFUNC_OK;
}

// curl's verbose reports, which go here and nowhere else (never to standard
// error). Its TLS layer reports each TLS record as it reads it
// (SSL_DATA_IN; the OpenSSL backend, Debian's libcurl4-openssl, does so for
// every record, application data too); header lines and body pieces count
// as well, for a backend that reports less.
int on_report(CURL*, curl_infotype type, char*, size_t, void* data)
{
    if (type == CURLINFO_SSL_DATA_IN || type == CURLINFO_HEADER_IN || type == CURLINFO_DATA_IN)
        static_cast<Transfer*>(data)->watch.alive();
    return 0;
}

size_t on_body(char* ptr, size_t size, size_t count, void* data)
{
    auto& transfer = *static_cast<Transfer*>(data);
    // No exception may unwind through curl: without memory, the transfer
    // fails instead.
    try {
        transfer.body.append(ptr, size * count);
    } catch (...) {
        return 0;
    }
    return size * count;
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct MultiFree {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using Multi = std::unique_ptr<CURLM, MultiFree>;

// The easy handle's place in a multi handle, for one transfer.
struct Attached {
    CURLM* multi;
    CURL* curl;
    ~Attached() { curl_multi_remove_handle(multi, curl); }
};

CURLcode outcome(CURLM* multi)
{
    int left = 0;
    const CURLMsg* message = curl_multi_info_read(multi, &left);
    return message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_FAILED_INIT;
}

// Runs the easy handle's transfer to its end, or ends it once a single wait
// for data outlasts the watch's limit.
CURLcode run(CURL* curl, const Watch& watch)
{
    const Multi multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    const Attached attached{multi.get(), curl};
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            return CURLE_FAILED_INIT;
        if (running == 0)
            return outcome(multi.get());
        // Before the connection is made, curl wakes the poll itself when its
        // connect time-out is due.
        auto wait = watch.limit;
        if (watch.connected) {
            const auto now = Clock::now();
            if (now >= watch.deadline())
                return CURLE_OPERATION_TIMEDOUT;
            // Rounded up, so that the poll does not wake just short of the
            // deadline and spin.
            wait = std::chrono::ceil<std::chrono::milliseconds>(watch.deadline() - now);
        }
        if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK)
            return CURLE_FAILED_INIT;
    }
}

// Appends a copy of `line`; false, the list unchanged, without memory.
bool append(Slist& list, const std::string& line)
{
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (!longer)
        return false;
    // The same list when it had a first entry already.
    (void)list.release();
    list.reset(longer);
    return true;
}

// The headers besides Host and User-Agent; curl's default Accept is dropped.
Slist request_headers()
{
    Slist list;
    for (const char* header : {"Accept:", "Accept-Encoding: identity", "Connection: close"}) {
        if (!append(list, header))
            return {};
    }
    return list;
}

// `location` resolved against `base`, when both read as addresses and the
// result is an https one.
std::optional<std::string> https_target(const std::string& base, const std::string& location)
{
    const Url url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    // Anything else, plain http above all, would let anyone on the way forge
    // the notice.
    if (url_part(url.get(), CURLUPART_SCHEME) != "https")
        return std::nullopt;
    std::string target = url_part(url.get(), CURLUPART_URL);
    if (target.empty())
        return std::nullopt;
    return target;
}

struct Name {
    std::string host;
    int port;
};

// Which proxy an exchange goes through ("" for none), and the names that
// curl would otherwise look up itself, under its connect time-out.
struct Route {
    std::string proxy;
    std::vector<Name> names;
};

std::optional<Route> route_to(const std::string& address)
{
    const Url url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    const std::string host = url_part(url.get(), CURLUPART_HOST);
    const int port = std::atoi(url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
    if (host.empty())
        return std::nullopt;
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    const auto proxy = environment_proxy(bracketed ? host.substr(1, host.size() - 2) : host);
    if (!proxy)
        return Route{"", {{host, port}}};

    // A name that only the proxy knows must still work: the target is left
    // to the proxy, unless it is one that has the client look it up.
    const auto via = read_proxy_address(*proxy);
    if (!via)
        return std::nullopt;
    Route route{*proxy, {{via->host, via->port}}};
    if (via->target_looked_up_here)
        route.names.push_back({host, port});
    return route;
}

// The route's names looked up, as CURLOPT_RESOLVE's "host:port:address,..."
// entries. curl looks every name up through its cache of names, a proxy's
// as well as the target's, keyed by name and port; it finds these entries
// there, and its connect time-out covers only connecting. None when a
// look-up fails.
std::optional<Slist> looked_up(const std::vector<Name>& names, const Resolver& resolve)
{
    Slist entries;
    for (const Name& name : names) {
        if (is_ip_literal(name.host))
            continue;
        const std::vector<std::string> addresses = resolve(name.host, name.port);
        if (addresses.empty())
            return std::nullopt;
        std::string entry = name.host + ":" + std::to_string(name.port) + ":";
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            const bool ipv6 = addresses[i].find(':') != std::string::npos;
            entry += (i ? "," : "") + (ipv6 ? "[" + addresses[i] + "]" : addresses[i]);
        }
        if (!append(entries, entry))
            return std::nullopt;
    }
    return entries;
}

bool is_followed_redirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307;
}

} // namespace

void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Client::Client() : _curl(curl_easy_init()) {}

Client::~Client()
{
    if (_curl)
        curl_easy_cleanup(static_cast<CURL*>(_curl));
}

std::optional<Client::Answer> Client::exchange(const std::string& url, const Request& request)
{
    CURL* const curl = static_cast<CURL*>(_curl);
    curl_easy_reset(curl);
    const Slist headers = request_headers();
    if (!headers)
        return std::nullopt;
    const auto route = route_to(url);
    if (!route)
        return std::nullopt;
    const auto resolved = looked_up(route->names, request.resolve);
    if (!resolved)
        return std::nullopt;
    Transfer transfer{Watch{request.time_out}, {}};

    bool set = true;
    const auto opt = [&](CURLoption option, auto value) {
        set = set && curl_easy_setopt(curl, option, value) == CURLE_OK;
    };
    opt(CURLOPT_URL, url.c_str());
    opt(CURLOPT_PROTOCOLS_STR, "https");
    // The request's headers are HTTP/1.1's: HTTP/2 has no Connection header.
    opt(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
    opt(CURLOPT_HTTPGET, 1L);
    opt(CURLOPT_USERAGENT, USER_AGENT.c_str());
    opt(CURLOPT_HTTPHEADER, headers.get());
    opt(CURLOPT_SSL_VERIFYPEER, 1L);
    opt(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_file.empty()) {
        opt(CURLOPT_CAINFO, request.ca_file.c_str());
        opt(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    // The route's choice, curl's reading of the environment switched off:
    // an empty proxy is none, an empty exemption list exempts nothing.
    opt(CURLOPT_PROXY, route->proxy.c_str());
    opt(CURLOPT_NOPROXY, "");
    opt(CURLOPT_RESOLVE, resolved->get());
    // Off the main thread curl must never time a look-up of its own (a name
    // it spells otherwise than our entries, say) with SIGALRM.
    opt(CURLOPT_NOSIGNAL, 1L);
    opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.time_out.count()));
    opt(CURLOPT_PREREQFUNCTION, &on_connected);
    opt(CURLOPT_PREREQDATA, static_cast<void*>(&transfer));
    opt(CURLOPT_WRITEFUNCTION, &on_body);
    opt(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    // Verbose only so that curl reports what it reads, to `on_report`.
    opt(CURLOPT_DEBUGFUNCTION, &on_report);
    opt(CURLOPT_DEBUGDATA, static_cast<void*>(&transfer));
    opt(CURLOPT_VERBOSE, 1L);
    if (!set || run(curl, transfer.watch) != CURLE_OK)
        return std::nullopt;

    Answer answer;
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status) != CURLE_OK)
        return std::nullopt;
    curl_header* location = nullptr;
    if (curl_easy_header(curl, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK)
        answer.location = location->value;
    answer.body = std::move(transfer.body);
    return answer;
}

std::optional<std::string> Client::get(const Request& request)
{
    if (!_curl)
        return std::nullopt;
    std::string address = request.url;
    std::map<std::string, int> redirects_to; // target address -> redirects that led there
    for (;;) {
        auto answer = exchange(address, request);
        if (!answer)
            return std::nullopt;
        if (answer->status >= 200 && answer->status <= 299)
            return std::move(answer->body);
        if (!is_followed_redirect(answer->status) || answer->location.empty())
            return std::nullopt;
        const auto target = https_target(address, answer->location);
        if (!target)
            return std::nullopt;
        const auto seen = redirects_to.find(*target);
        if ((seen != redirects_to.end() && seen->second >= MAX_REDIRECTS_TO_ONE)
            || redirects_to.size() >= MAX_ADDRESSES)
            return std::nullopt;
        ++redirects_to[*target];
        address = *target;
    }
}

} // namespace ui::update
