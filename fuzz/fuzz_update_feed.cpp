// The update feed's reading over any body: the pre-element search, the
// character references, the JSON lookup and the version comparison.
#include "update/html_entities.h"
#include "update/update_feed.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)ui::update::read_feed(body);

    // The pieces also over text that no pre element or JSON string would
    // hand them. What they return must still be valid UTF-8.
    const std::string text = ui::update::decode_utf8(body);
    const std::string decoded = ui::update::decode_html(text);
    if (ui::update::decode_utf8(decoded) != decoded)
        __builtin_trap();
    (void)ui::parse_version(text);
    return 0;
}
