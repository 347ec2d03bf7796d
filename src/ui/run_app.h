// The start of the graphical side: the application object, the main window
// and the event loop.
#pragma once

namespace ui {

// Prepares the application object (an existing one is reused, otherwise one
// is made from argc/argv, the whole command line, program path first), shows
// the main window and runs the event loop until it ends; the loop's exit code
// is dropped. An application object made here is never destroyed, so argc
// and argv must stay valid for the rest of the process: threads of the
// window may still run when the loop ends, and the caller ends the process
// then without tearing anything down.
void run_app(int& argc, char** argv);

} // namespace ui
