// Stand-in for the macOS script runner: shows the program's start-up alert
// and exits 0 once it is dismissed; anything it does not understand gets a
// one-line reason on standard error and exit status 2.
#include "osascript/alert_box.h"
#include "osascript/statement.h"

#include <QApplication>
#include <QMessageBox>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const osascript::Reading reading = osascript::read_arguments(args);
    if (!reading.alert) {
        std::cerr << "osascript: " << reading.error << '\n';
        return 2;
    }

    // Qt sees the program name only: the statement is not a Qt option.
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    const auto box = osascript::make_alert_box(*reading.alert);
    box->exec();
    return 0;
}
