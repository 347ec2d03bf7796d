/*
 * Builds the widget for an already parsed alert; the caller owns the box and runs it.
 */
#include "osascript/alert_box.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

namespace osascript {

std::unique_ptr<QMessageBox> make_alert_box(const Alert& alert)
{
    auto box = std::make_unique<QMessageBox>();
    // Otherwise Qt guesses the format, and a title holding tags could appear as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(alert.title));
    box->setInformativeText(QString::fromStdString(alert.message));
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    return box;
}

} // namespace osascript
