// HTML character references: "&amp;", "&#34;", "&#x22;" and the like.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace ui::update {

// Replaces the character references of `text` (valid UTF-8) the way an HTML
// parser reads them in text content, and returns the result as UTF-8:
// - named references by the longest name of the standard's table that the
//   text starts with, so a name that may stand without its semicolon
//   ("&amp", "&not") counts without it;
// - decimal and hexadecimal references, with or without the semicolon; zero,
//   surrogates and values beyond U+10FFFF give U+FFFD, and 0x80-0x9F give the
//   characters windows-1252 puts there, as browsers do;
// - anything else, such as an "&" that starts no known name or a "&#" without
//   digits, stays as it is.
std::string decode_html(std::string_view text);

namespace detail {

struct NamedReference {
    std::string_view name; // without the leading "&", with ";" where the table has it
    std::string_view text; // UTF-8
};

// The standard's table, sorted by name byte by byte (generated).
std::span<const NamedReference> named_references();

// Length of the table's longest name.
extern const std::size_t LONGEST_NAME;

} // namespace detail

} // namespace ui::update
