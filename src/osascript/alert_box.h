// The modal message box the stand-in script runner shows for an alert.
#pragma once

#include "osascript/statement.h"

#include <memory>

class QMessageBox;

namespace osascript {

// The title as the box's text, the message under it, one "OK" button that is
// also the default.
std::unique_ptr<QMessageBox> make_alert_box(const Alert& alert);

} // namespace osascript
