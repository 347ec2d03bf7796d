// The application's style sheet.
#pragma once

#include <string_view>

namespace ui {

// The dark theme of every widget, selecting them by type, by object name and
// by the dynamic property "hover".
extern const std::string_view STYLESHEET;

} // namespace ui
