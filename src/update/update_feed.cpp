#include "update/update_feed.h"

#include "common/appmeta.h"
#include "update/html_entities.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace {

constexpr std::string_view REPLACEMENT_UTF8 = "\xEF\xBF\xBD";
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

bool is_continuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Length of the well-formed sequence at text[i], or 0 when it is ill-formed;
// `end` then tells where the ill-formed part ends (its maximal subpart).
std::size_t sequence_length(std::string_view text, std::size_t i, std::size_t& end)
{
    const auto b = static_cast<unsigned char>(text[i]);
    end = i + 1;
    if (b < 0x80)
        return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0)
            lo = 0xA0; // no overlong forms
        if (b == 0xED)
            hi = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0)
            lo = 0x90;
        if (b == 0xF4)
            hi = 0x8F; // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= text.size())
            return 0;
        const auto c = static_cast<unsigned char>(text[i + k]);
        if (k == 1 ? (c < lo || c > hi) : !is_continuation(c))
            return 0;
        end = i + k + 1;
    }
    return need + 1;
}

// The code point at text[i], advancing i past it; an ill-formed sequence
// reads as U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i)
{
    std::size_t end;
    const std::size_t len = sequence_length(text, i, end);
    if (len == 0) {
        i = end;
        return 0xFFFD;
    }
    const auto b0 = static_cast<unsigned char>(text[i]);
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    return c;
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
           || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The digit zero of every run of decimal digits (General Category Nd) in
// Unicode 14.0; each run holds the digits 0 to 9 in order.
constexpr std::array<char32_t, 66> DIGIT_ZEROS = {
    0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,  0x0C66,
    0x0CE6,  0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,
    0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,
    0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0,
    0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60,
    0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0,
};

// The value of a decimal digit of any script, or -1.
int decimal_digit(char32_t c)
{
    const auto after = std::upper_bound(DIGIT_ZEROS.begin(), DIGIT_ZEROS.end(), c);
    if (after == DIGIT_ZEROS.begin() || c - *(after - 1) > 9)
        return -1;
    return static_cast<int>(c - *(after - 1));
}

// One part of a version text: white space, one optional sign, digits with
// single underscores between them, white space.
std::optional<ui::Integer> parse_integer(std::string_view part)
{
    part = ui::update::strip_white_space(part);
    bool negative = false;
    if (!part.empty() && (part.front() == '+' || part.front() == '-')) {
        negative = part.front() == '-';
        part.remove_prefix(1);
    }
    std::string digits;
    bool after_underscore = false;
    for (std::size_t i = 0; i < part.size();) {
        const char32_t c = next_code_point(part, i);
        if (c == U'_') {
            if (digits.empty() || after_underscore)
                return std::nullopt;
            after_underscore = true;
            continue;
        }
        const int d = decimal_digit(c);
        if (d < 0)
            return std::nullopt;
        digits += static_cast<char>('0' + d);
        after_underscore = false;
    }
    if (digits.empty() || after_underscore)
        return std::nullopt;
    const auto significant = digits.find_first_not_of('0');
    if (significant == std::string::npos)
        return ui::Integer{};
    return ui::Integer{negative, digits.substr(significant)};
}

std::optional<ui::Version> try_parse_version(std::string_view v)
{
    v = ui::update::strip_white_space(v);
    while (!v.empty() && v.front() == 'v')
        v.remove_prefix(1);
    ui::Version version;
    for (std::size_t start = 0;;) {
        const std::size_t dot = v.find('.', start);
        const auto part =
            parse_integer(v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (!part)
            return std::nullopt;
        version.push_back(*part);
        if (dot == std::string_view::npos)
            return version;
        start = dot + 1;
    }
}

// One JSON value and nothing after it. The reader would skip a byte-order
// mark, and it takes a NUL byte for the end of the input wherever it stands:
// both are refused here instead, as neither belongs in a JSON text.
std::optional<nlohmann::json> parse_json(std::string_view text)
{
    if (text.starts_with(BYTE_ORDER_MARK) || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace

namespace ui {

std::strong_ordering operator<=>(const Integer& a, const Integer& b)
{
    if (a.negative != b.negative)
        return a.negative ? std::strong_ordering::less : std::strong_ordering::greater;
    // Without leading zeros, the longer digit string is the larger magnitude.
    auto magnitude = a.digits.size() <=> b.digits.size();
    if (magnitude == 0)
        magnitude = a.digits.compare(b.digits) <=> 0;
    return a.negative ? 0 <=> magnitude : magnitude;
}

Version parse_version(std::string_view v)
{
    if (auto version = try_parse_version(v))
        return *version;
    return Version{Integer{}};
}

} // namespace ui

namespace ui::update {

std::string decode_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t end;
        const std::size_t len = sequence_length(bytes, i, end);
        if (len == 0) {
            text += REPLACEMENT_UTF8;
            i = end;
        } else {
            text += bytes.substr(i, len);
            i += len;
        }
    }
    return text;
}

std::string_view strip_white_space(std::string_view text)
{
    std::size_t begin = 0;
    for (std::size_t i = 0; i < text.size() && is_white_space(next_code_point(text, i));)
        begin = i;
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        std::size_t i = start;
        if (!is_white_space(next_code_point(text, i)) || i != end)
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::optional<std::string_view> first_pre_content(std::string_view text)
{
    // Only the earliest "<pre" can match: a later one finds its ">" no
    // earlier, and so no "</pre>" the earliest could not find as well.
    const std::size_t open = text.find("<pre");
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::size_t tag_end = text.find('>', open + 4);
    if (tag_end == std::string_view::npos)
        return std::nullopt;
    const std::size_t close = text.find("</pre>", tag_end + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return text.substr(tag_end + 1, close - tag_end - 1);
}

std::string json_text(std::string_view text)
{
    const auto pre = first_pre_content(text);
    if (!pre)
        return std::string(strip_white_space(text));
    const std::string decoded = decode_html(*pre);
    return std::string(strip_white_space(decoded));
}

std::optional<Notice> read_feed(std::string_view body)
{
    const auto feed = parse_json(json_text(decode_utf8(body)));
    if (!feed || !feed->is_object())
        return std::nullopt;
    // A member whose name differs only in case is another product's entry.
    nlohmann::json entry = nlohmann::json::object();
    if (const auto it = feed->find(std::string(appmeta::UPDATE_KEY)); it != feed->end())
        entry = *it;
    if (!entry.is_object())
        return std::nullopt;

    const auto latest = entry.find("latest_version");
    if (latest == entry.end() || !latest->is_string())
        return std::nullopt;
    const auto& latest_text = latest->get_ref<const std::string&>();
    if (latest_text.empty() || parse_version(latest_text) <= parse_version(appmeta::VERSION))
        return std::nullopt;

    // A download address that is not text gives the window nothing to link.
    const auto url = entry.find("download_url");
    if (url == entry.end())
        return Notice{latest_text, std::string(appmeta::HOMEPAGE)};
    if (!url->is_string())
        return std::nullopt;
    return Notice{latest_text, url->get<std::string>()};
}

} // namespace ui::update
