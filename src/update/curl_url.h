// libcurl's URL handle, owned, and the text of its parts: the client's
// redirects and routes, and the reading of a proxy's address.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace ui::update {

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// The part's text as curl_url_get gives it with `flags`; empty when the
// address has no such part.
inline std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK)
        return {};
    std::string out(text);
    curl_free(text);
    return out;
}

} // namespace ui::update
