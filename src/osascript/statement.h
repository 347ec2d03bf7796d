// The one thing the stand-in script runner understands: "-e" followed by
//   display alert "T" message "M" buttons {"OK"} default button "OK"
// where T holds no double quote and M may hold \" (a double quote) and \\ (a
// backslash). Pure: no Qt, no I/O.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace osascript {

struct Alert {
    std::string title;
    std::string message;

    bool operator==(const Alert&) const = default;
};

struct Reading {
    std::optional<Alert> alert; // set when the input was understood
    std::string error;          // otherwise: a one-line reason
};

// Reads one statement.
Reading read_statement(const std::string& statement);

// Reads the runner's arguments, the program name left out.
Reading read_arguments(const std::vector<std::string>& args);

} // namespace osascript
