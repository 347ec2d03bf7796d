// Reading the update feed's answer and comparing versions: pure functions,
// without a network, so that every kind of body can be tried directly.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// An integer of any size, compared exactly: its sign and its decimal digits
// without leading zeros. Zero is "0" and never negative.
struct Integer {
    bool negative = false;
    std::string digits = "0";

    friend bool operator==(const Integer&, const Integer&) = default;
    friend std::strong_ordering operator<=>(const Integer& a, const Integer& b);
};

// A version value: one or more integers, compared element by element from
// the first; of two sequences where one begins the other, the shorter is
// the smaller.
using Version = std::vector<Integer>;

// The version value of a version text (UTF-8): white space removed at both
// ends, then every leading lower-case "v", then each part between dots read
// as an integer (white space around it, one "+" or "-", digits of any
// script, a single "_" between two digits). Never fails: a text that does
// not read this way is the version 0.
Version parse_version(std::string_view v);

} // namespace ui

namespace ui::update {

// What the feed announces: a version newer than ours and where to get it.
struct Notice {
    std::string latest; // exactly as the feed gives it
    std::string url;
};

// The body's bytes as UTF-8 text, each invalid sequence (each maximal
// subpart of one) replaced by U+FFFD. A byte-order mark stays.
std::string decode_utf8(std::string_view bytes);

// `text` (valid UTF-8) without the Unicode white space (the characters of
// the White_Space property) at both ends.
std::string_view strip_white_space(std::string_view text);

// The text between the first "<pre" ... ">" and the next "</pre>" (the
// pattern <pre[^>]*>(.*?)</pre>, case-sensitive, across line breaks), or
// nothing when the text holds no such match.
std::optional<std::string_view> first_pre_content(std::string_view text);

// The feed's JSON text within the decoded body: the first pre element's
// content with its character references decoded, or the whole text when
// there is none; stripped of white space at both ends.
std::string json_text(std::string_view text);

// Reads an answer's body and says whether it announces a version newer than
// `VERSION`: the JSON object's member `UPDATE_KEY`, its "latest_version"
// (a non-empty string, newer) and its "download_url" (`HOMEPAGE` when
// absent). Nothing for a body that does not read that way, an older or equal
// version, or a download address that is not a string.
std::optional<Notice> read_feed(std::string_view body);

} // namespace ui::update
