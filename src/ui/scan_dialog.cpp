#include "ui/scan_dialog.h"

#include "engine/audio.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QDir>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QTreeView>

#include <string>
#include <utility>
#include <vector>

namespace ui::detail {

namespace {

// "Audio Files (*.aac *.aif ...)": the set is ordered by bytes, which for
// these names is the order of their code points.
QString audio_filter()
{
    QStringList patterns;
    for (const std::string& ext : audio::load().AUDIO_EXTS)
        patterns << QStringLiteral("*") + QString::fromStdString(ext);
    return QStringLiteral("Audio Files (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
}

} // namespace

void ScanDialog::keep_text(QPushButton* button, const QString& text)
{
    const auto restore = [button, text] {
        if (button->text() != text)
            button->setText(text);
    };
    constexpr auto later = Qt::QueuedConnection;
    for (const QAbstractItemView* view : findChildren<QAbstractItemView*>()) {
        if (const QItemSelectionModel* selection = view->selectionModel()) {
            connect(selection, &QItemSelectionModel::selectionChanged, button, restore, later);
            connect(selection, &QItemSelectionModel::currentChanged, button, restore, later);
        }
    }
    connect(this, &QFileDialog::currentChanged, button, restore, later);
    connect(this, &QFileDialog::directoryEntered, button, restore, later);
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        connect(name, &QLineEdit::textChanged, button, restore, later);
}

void ScanDialog::accept()
{
    const QStringList chosen = selectedFiles();
    if (chosen.size() == 1 && is_folder(encoded(chosen.front())))
        QDialog::accept();
    else
        QFileDialog::accept();
}

// Qt's file dialog keeps a state of its own (last folder, history, sidebar,
// view) in the user's "QtProject" settings: read when a dialog is made,
// written when it is destroyed. This program keeps no settings. The user
// settings of this process are pointed below /dev/null, where no file can be
// made, not even by root; what a dialog left there in memory is dropped.
void forget_dialog_state()
{
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
    QSettings(QSettings::UserScope, QStringLiteral("QtProject")).clear();
}

std::optional<ScanRequest> choose(QWidget* parent)
{
    // In the working directory, as the first dialog of a process opens:
    // left to itself a dialog opens where the last one was left.
    ScanDialog dialog(parent, QStringLiteral("Select folder or audio files"), QDir::currentPath());
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(audio_filter());
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);

    const QString scan = QStringLiteral("Scan");
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Open") || button->text() == QLatin1String("&Open")) {
            button->setText(scan);
            dialog.keep_text(button, scan);
            break;
        }
    }
    // Without it the dialog puts "&Open" back as soon as a name is typed or
    // a file is selected.
    dialog.setLabelText(QFileDialog::Accept, scan);

    if (!dialog.findChild<QListWidget*>())
        for (QTreeView* view : dialog.findChildren<QTreeView*>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);

    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    std::vector<std::string> items;
    for (const QString& path : chosen)
        items.push_back(encoded(path));
    return request_for(std::move(items));
}

} // namespace ui::detail
