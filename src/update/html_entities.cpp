#include "update/html_entities.h"

#include <algorithm>

namespace ui::update {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
// Any value beyond the last code point reads as this one, so that a
// reference with a thousand digits cannot overflow.
constexpr char32_t BEYOND = 0x110000;

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// What a numeric reference to `value` stands for. Pages written for
// windows-1252 put its characters at 0x80-0x9F, so browsers read them so;
// the five values it leaves unassigned stay as they are.
char32_t referenced_character(char32_t value)
{
    static constexpr char16_t WINDOWS_1252[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return REPLACEMENT;
    if (value >= 0x80 && value <= 0x9F)
        return WINDOWS_1252[value - 0x80];
    return value;
}

int digit_value(char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_ascii_alphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Reads a numeric reference whose "&#" stands at text[at]. On success
// appends its character and returns the length read; returns 0 when no digit
// follows, and the text then stays as it is.
std::size_t decode_numeric(std::string_view text, std::size_t at, std::string& out)
{
    std::size_t i = at + 2;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex)
        ++i;
    const std::size_t first_digit = i;
    char32_t value = 0;
    for (int d; i < text.size() && (d = digit_value(text[i], hex)) >= 0; ++i)
        value = std::min<char32_t>(value * (hex ? 16 : 10) + static_cast<char32_t>(d), BEYOND);
    if (i == first_digit)
        return 0;
    if (i < text.size() && text[i] == ';')
        ++i;
    append_utf8(out, referenced_character(value));
    return i - at;
}

// Reads a named reference whose "&" stands at text[at]: the longest name of
// the table that the text continues with. Appends its text and returns the
// length read, or 0 when no name fits.
std::size_t decode_named(std::string_view text, std::size_t at, std::string& out)
{
    const auto table = detail::named_references();
    const std::string_view rest = text.substr(at + 1);
    for (std::size_t len = std::min(rest.size(), detail::LONGEST_NAME); len > 0; --len) {
        const std::string_view name = rest.substr(0, len);
        const auto it =
            std::lower_bound(table.begin(), table.end(), name,
                             [](const detail::NamedReference& ref, std::string_view n) { return ref.name < n; });
        if (it != table.end() && it->name == name) {
            out += it->text;
            return len + 1;
        }
    }
    return 0;
}

} // namespace

std::string decode_html(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        out.append(text.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
        if (amp == std::string_view::npos)
            break;
        std::size_t read = 0;
        if (amp + 1 < text.size() && text[amp + 1] == '#')
            read = decode_numeric(text, amp, out);
        else if (amp + 1 < text.size() && is_ascii_alphanumeric(text[amp + 1]))
            read = decode_named(text, amp, out);
        if (read == 0) {
            out += '&';
            read = 1;
        }
        i = amp + read;
    }
    return out;
}

} // namespace ui::update
