// The main window, the start of the graphical side and the start-up alert.
#pragma once

#include "appmeta.h"
#include "audio.h"
#include "main_window.h"
#include "scan_worker.h"

#include <string>
#include <string_view>

namespace ui {

// The application's style sheet: the dark theme of every widget.
extern const std::string_view STYLESHEET;

// Path of a file that travels with the program: `filename` in the
// "resources" folder beside the running executable, whether or not it exists.
std::string resource(const std::string& filename);

// Prepares the application object (an existing one is reused, otherwise one
// is made from argc/argv, the whole command line, program path first), shows
// the main window and runs the event loop until it ends; the loop's exit code
// is dropped. An application object made here is never destroyed, so argc
// and argv must stay valid for the rest of the process: threads of the
// window may still run when the loop ends, and the caller ends the process
// then without tearing anything down.
void run_app(int& argc, char** argv);

// Shows one modal alert through the script runner `runner` and returns once
// it is dismissed. The message's double quotes are escaped, nothing else:
// the title must hold no double quote or backslash, the message no
// backslash. The runner's own exit status is ignored; a runner that cannot
// be started throws std::system_error.
void show_alert(const std::string& title, const std::string& message,
                const std::string& runner = appmeta::OSASCRIPT);

} // namespace ui
