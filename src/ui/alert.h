// The one alert that the program shows without a window of its own.
#pragma once

#include "common/appmeta.h"

#include <string>

namespace ui {

// Shows one modal alert through the script runner `runner` and returns once
// it is dismissed. The message's double quotes are escaped, nothing else:
// the title must hold no double quote or backslash, the message no
// backslash. The runner's own exit status is ignored; a runner that cannot
// be started throws std::system_error.
void show_alert(const std::string& title, const std::string& message, const std::string& runner = appmeta::OSASCRIPT);

} // namespace ui
