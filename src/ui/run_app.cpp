/*
 * Gives the whole application its dark palette and style sheet, then shows the main window and
 * stays in Qt's event loop until that ends.
 */
#include "ui/run_app.h"

#include "ui/main_window.h"
#include "ui/stylesheet.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QString>

namespace ui {

void run_app(int& argc, char** argv)
{
    if (!QApplication::instance())
        new QApplication(argc, argv); // never destroyed: see ui.h

    QPalette palette = QApplication::palette();
    // Setting all three groups keeps the background the same when the window loses focus or is
    // disabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Window, QColor(0x0a, 0x0a, 0x14));
    QApplication::setPalette(palette);
    qApp->setStyleSheet(QString::fromUtf8(STYLESHEET.data(), static_cast<qsizetype>(STYLESHEET.size())));

    // Needs the application object to exist, and is destroyed on return, after the loop has ended.
    MainWindow window;
    window.show();
    QApplication::exec();
}

} // namespace ui
