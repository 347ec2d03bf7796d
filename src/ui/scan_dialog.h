// The Browse dialog: Qt's file dialog, picking a folder or files to scan.
#pragma once

#include "ui/scan_request.h"

#include <QFileDialog>
#include <QString>

#include <optional>

class QPushButton;
class QWidget;

namespace ui::detail {

// Qt's widget-based file dialog, mended where it stands in the way of a
// dialog that picks a folder or files to scan:
// - in ExistingFiles mode its accept() enters a selected folder instead of
//   returning it; here a lone selected folder is returned;
// - it writes its own "&Open" on the accept button whenever the name or the
//   selection points at a folder, an explicit label notwithstanding.
class ScanDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // Puts `text` back on `button` after every change that may have made the
    // dialog rewrite it: of the selection or the current item in any of its
    // views, of the folder, or of the typed name. Qt's own handlers of one
    // change run in an order of their own (a mouse click sets the current
    // item before the selection, the keyboard may do it the other way), so
    // the restore is queued: it runs from the event loop once every handler
    // of that change has returned, whichever of them wrote last.
    void keep_text(QPushButton* button, const QString& text);

protected:
    void accept() override;
};

// Qt's file dialog keeps a state of its own in the user's settings; this
// program keeps none (see scan_dialog.cpp).
void forget_dialog_state();

// Runs the file dialog over `parent`; what the user picked, or none when the
// dialog was cancelled or nothing was selected.
std::optional<ScanRequest> choose(QWidget* parent);

} // namespace ui::detail
