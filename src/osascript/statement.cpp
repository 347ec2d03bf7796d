/*
 * Checks the argument pair, then reads the statement strictly from left to right. Each matched
 * part is cut off the front of one view, so every check starts where the last one ended. The first
 * mismatch returns a reason and drops whatever was read so far.
 */
#include "osascript/statement.h"

#include "common/alert_statement.h"

#include <string_view>

namespace osascript {

namespace {

using alert_statement::HEAD;
using alert_statement::MIDDLE;
using alert_statement::TAIL;

Reading failure(std::string reason)
{
    return Reading{std::nullopt, std::move(reason)};
}

} // namespace

Reading read_statement(const std::string& statement)
{
    std::string_view rest = statement;
    if (!rest.starts_with(HEAD))
        return failure("the statement must start with 'display alert \"'");
    rest.remove_prefix(HEAD.size());

    const auto title_end = rest.find('"');
    if (title_end == std::string_view::npos)
        return failure("the title has no closing double quote");
    Alert alert;
    alert.title = std::string(rest.substr(0, title_end));
    // The closing quote stays in the view, since MIDDLE is matched starting from it.
    rest.remove_prefix(title_end);
    if (!rest.starts_with(MIDDLE))
        return failure("expected ' message \"' after the title");
    rest.remove_prefix(MIDDLE.size());

    // The message runs to the first double quote without a backslash before it.
    std::size_t i = 0;
    for (;; ++i) {
        if (i == rest.size())
            return failure("the message has no closing double quote");
        const char c = rest[i];
        if (c == '"')
            break;
        if (c == '\\') {
            // The size test comes first: a backslash in last place has no rest[i + 1].
            if (i + 1 == rest.size() || (rest[i + 1] != '"' && rest[i + 1] != '\\'))
                return failure("the message holds a backslash that escapes neither '\"' nor '\\'");
            // Steps onto the escaped character, so it is appended below and not taken for the
            // closing quote: x\"y yields x"y.
            ++i;
        }
        alert.message += rest[i];
    }
    rest.remove_prefix(i);
    // Compared whole from the closing quote on, so anything after the tail is refused too.
    if (rest != TAIL)
        return failure("the statement must end with '\" buttons {\"OK\"} default button \"OK\"' after the message");
    return Reading{std::move(alert), {}};
}

Reading read_arguments(const std::vector<std::string>& args)
{
    if (args.size() != 2 || args[0] != alert_statement::FLAG)
        return failure(
            "usage: osascript -e 'display alert \"T\" message \"M\" buttons {\"OK\"} default button \"OK\"'");
    return read_statement(args[1]);
}

} // namespace osascript
