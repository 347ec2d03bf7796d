// The start-up alert as a statement for the script runner:
//   display alert "T" message "M" buttons {"OK"} default button "OK"
// the form that macOS's osascript understands and that the Linux stand-in
// reads back. The window side builds it, the stand-in reads it, and both
// take its fixed pieces from here, so neither can drift from the other.
// No Qt, no I/O; nothing here needs the stand-in.
#pragma once

#include <string>
#include <string_view>

namespace alert_statement {

// The runner's option before the statement.
inline constexpr std::string_view FLAG = "-e";

// The statement is HEAD, the title, MIDDLE, the message with its double
// quotes escaped, then TAIL.
inline constexpr std::string_view HEAD = "display alert \"";
inline constexpr std::string_view MIDDLE = "\" message \"";
inline constexpr std::string_view TAIL = "\" buttons {\"OK\"} default button \"OK\"";

// The statement for one alert. The message's double quotes are escaped with
// a backslash, nothing else: the title must hold no double quote or
// backslash, the message no backslash.
inline std::string build(std::string_view title, std::string_view message)
{
    std::string statement;
    statement.reserve(HEAD.size() + title.size() + MIDDLE.size() + message.size() + TAIL.size());
    statement.append(HEAD).append(title).append(MIDDLE);
    for (const char c : message) {
        if (c == '"')
            statement += '\\';
        statement += c;
    }
    statement.append(TAIL);
    return statement;
}

} // namespace alert_statement
