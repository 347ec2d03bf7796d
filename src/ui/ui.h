// The window side of the program in one header, for its entry and for code
// outside the folder: the main window, the scan thread, the Browse dialog,
// the particle layer, the style sheet, run_app and the start-up alert. The
// folder's own files include the headers they use, never this one.
#pragma once

#include "ui/alert.h"
#include "ui/animated_background.h"
#include "ui/main_window.h"
#include "ui/run_app.h"
#include "ui/scan_dialog.h"
#include "ui/scan_worker.h"
#include "ui/stylesheet.h"
