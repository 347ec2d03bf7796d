// Drag, drop and Browse: which drags the window takes, what a drop scans,
// the drop zone's hover look, and the file dialog driven as a user would.
#include "scan_fixtures.h"
#include "support/own_home.h"
#include "support/settled.h"
#include "ui/ui.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QtTest>

#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using fixtures::enter;
using fixtures::items;
using fixtures::Sound;

namespace {

const QString IDLE_TEXT = QStringLiteral("Drop folder or audio files here");
const QString HOVER_TEXT = QStringLiteral("Release to scan");
const QString BUSY_ICON = QStringLiteral(u"\u23F3");

QStringList names(const std::vector<std::string>& paths)
{
    QStringList out;
    for (const std::string& p : paths)
        out << QFileInfo(QFile::decodeName(QByteArray::fromStdString(p))).fileName();
    return out;
}

// What the dialog showed while it was open, and what was done in it.
struct Seen {
    bool found = false;
    QString caption;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QStringList filters;
    bool widgets = false;
    QStringList buttons;
    QList<QAbstractItemView::SelectionMode> tree_modes;
    QString accept_text; // on the Scan button just before it was pressed
    QStringList chosen;
};

QFileDialog* open_dialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

QPushButton* button(QFileDialog* d, const QString& text)
{
    for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The dialog's accept button, whatever it reads.
QPushButton* accept_button(QFileDialog* d)
{
    auto* box = d->findChild<QDialogButtonBox*>("buttonBox");
    return box ? box->button(QDialogButtonBox::Open) : nullptr;
}

// What the accept button reads once the events of the last action have been
// handled, and a while after: a late rewrite shows too.
QString settled_text(QPushButton* b)
{
    (void)QTest::qWaitFor([b] { return b->text() == "Scan" && b->isEnabled(); }, 2000);
    QTest::qWait(100);
    return b->text();
}

// The view in which the dialog shows the folder's entries.
QAbstractItemView* shown_view(QFileDialog* d)
{
    for (const char* name : {"treeView", "listView"})
        if (auto* v = d->findChild<QAbstractItemView*>(name); v && v->isVisible())
            return v;
    return nullptr;
}

// The entry `name` of the folder shown, once it is listed.
QModelIndex listed(QAbstractItemView* view, const QString& name)
{
    QModelIndex found;
    (void)QTest::qWaitFor([&] {
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row)
            if (const QModelIndex i = view->model()->index(row, 0, root); i.data() == name)
                found = i;
        return found.isValid();
    });
    return found;
}

// A real mouse click (or double click) on the entry `name` in the view.
bool click(QFileDialog* d, const QString& name, bool twice = false)
{
    QAbstractItemView* view = shown_view(d);
    const QModelIndex entry = view ? listed(view, name) : QModelIndex();
    if (!entry.isValid())
        return false;
    view->scrollTo(entry);
    const QPoint at = view->visualRect(entry).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    if (twice) {
        // The second press of a double click comes as a double-click event,
        // as the window system delivers it.
        QMouseEvent second(QEvent::MouseButtonDblClick, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                           Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &second);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    return true;
}

// The URL list of a drop as a file manager sends it: each path's bytes
// percent-encoded, whatever they are.
QByteArray uri_list(const QList<QByteArray>& paths)
{
    QByteArray list;
    for (const QByteArray& p : paths)
        list += "file://" + p.toPercentEncoding("/") + "\r\n";
    return list;
}

} // namespace

class TestDragDrop : public QObject {
    Q_OBJECT

    support::OwnHome home_;
    QTemporaryDir dir_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    static constexpr const char* BAD = "bad\xff.wav";
    static constexpr const char* CAFE = "caf\xe9.mp3";

    // The path of odd/`name`, as bytes.
    QByteArray odd_name(const char* name) const { return QFile::encodeName(path("odd/")) + name; }

    // Names of the fixtures, or whole URLs (they hold "://").
    QMimeData* mime(const QStringList& entries) const
    {
        auto* m = new QMimeData;
        QList<QUrl> urls;
        for (const QString& e : entries)
            urls << (e.contains("://") ? QUrl(e) : QUrl::fromLocalFile(path(e)));
        if (urls.isEmpty())
            m->setText("no links at all");
        else
            m->setUrls(urls);
        return m;
    }

    static bool settled(MainWindow& w)
    {
        return support::settled([&w] { return w._running.empty(); });
    }

    // Presses Browse; `act` runs inside the open dialog and must close it.
    static Seen browse(MainWindow& w, const std::function<void(QFileDialog*, Seen&)>& act)
    {
        Seen seen;
        QTimer::singleShot(0, [&seen, &act, &w] {
            QFileDialog* d = open_dialog();
            if (!d)
                return;
            seen.found = d->parentWidget() == &w;
            seen.caption = d->windowTitle();
            seen.mode = d->fileMode();
            seen.filters = d->nameFilters();
            seen.widgets = d->testOption(QFileDialog::DontUseNativeDialog);
            for (QPushButton* b : d->findChildren<QPushButton*>())
                seen.buttons << b->text();
            for (QTreeView* v : d->findChildren<QTreeView*>())
                seen.tree_modes << v->selectionMode();
            act(d, seen);
            if (d->isVisible()) // the action went wrong: never leave it open
                d->reject();
        });
        w._choose_btn->click();
        return seen;
    }

    // Types into the dialog's file name field and presses Scan.
    static void type_and_scan(QFileDialog* d, Seen& seen, const QString& dir, const QString& typed)
    {
        d->setDirectory(dir);
        d->findChild<QLineEdit*>("fileNameEdit")->setText(typed);
        press_accept(d, seen);
    }

    // Presses the accept button once it is enabled, noting what it read.
    static void press_accept(QFileDialog* d, Seen& seen)
    {
        QPushButton* scan = accept_button(d);
        if (!scan)
            return;
        seen.accept_text = settled_text(scan);
        seen.chosen = d->selectedFiles();
        if (scan->isEnabled())
            scan->click();
    }

    // The dialog's state as it opens: where it is, where it has been, and
    // everything it would save of itself.
    struct Opening {
        QString directory;
        QStringList history;
        bool back = true;
        QList<QUrl> sidebar;
        QFileDialog::ViewMode view = QFileDialog::Detail;
        QByteArray state;
    };

    static Opening opening(QFileDialog* d)
    {
        const auto* back = d->findChild<QToolButton*>("backButton");
        return {d->directory().absolutePath(),
                d->history(),
                back && back->isEnabled(),
                d->sidebarUrls(),
                d->viewMode(),
                d->saveState()};
    }

private Q_SLOTS:
    void initTestCase()
    {
        home_.enter();
        // As in the program: the engine loads before any thread starts.
        audio::load();
        QVERIFY(dir_.isValid());
        for (const char* folder : {"Loops", "Drums", "Loops.wav"})
            QVERIFY(QDir(dir_.path()).mkpath(folder));
        QVERIFY(fixtures::write_wav(path("Loops/loop.wav"), Sound::dual_mono));
        QVERIFY(fixtures::write_wav(path("Loops.wav/inner.wav"), Sound::stereo));
        QVERIFY(fixtures::write_wav(path("Take 1.WAV"), Sound::dual_mono));
        QVERIFY(fixtures::write_wav(path("kick.wav"), Sound::dual_mono));
        QVERIFY(fixtures::write_bytes(path("kick.mp3"), "no sound in here"));
        QVERIFY(fixtures::write_bytes(path("notes.txt"), "notes"));
        QVERIFY(fixtures::write_bytes(path(".wav"), "a name with no extension"));
        QVERIFY(QFile::link(path("Loops"), path("Linked")));
        // "take.wav" is never made: it stands for a file deleted before the drop.

        // Names that are not UTF-8, as an old archive or another system
        // leaves them: a real MP3 and a WAV, both dual mono. Made under
        // plain names, then renamed byte for byte.
        QVERIFY(QDir(dir_.path()).mkpath("odd"));
        QVERIFY(fixtures::write_wav(path("odd/bad.wav"), Sound::dual_mono));
        QCOMPARE(QProcess::execute(
                     "ffmpeg", {"-v", "error", "-i", path("odd/bad.wav"), "-c:a", "libmp3lame", path("odd/cafe.mp3")}),
                 0);
        for (const auto& [from, to] : {std::pair{"odd/bad.wav", odd_name(BAD)}, {"odd/cafe.mp3", odd_name(CAFE)}})
            QCOMPARE(::rename(QFile::encodeName(path(from)).constData(), to.constData()), 0);
    }

    void cleanup() { qApp->setStyleSheet(QString()); }

    void drag_enter_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("taken");
        QTest::newRow("one folder") << QStringList{"Loops"} << true;
        QTest::newRow("one folder named Loops.wav") << QStringList{"Loops.wav"} << true;
        QTest::newRow("a link to a folder") << QStringList{"Linked"} << true;
        QTest::newRow("Take 1.WAV: the case of the extension does not count") << QStringList{"Take 1.WAV"} << true;
        QTest::newRow("notes.txt alone") << QStringList{"notes.txt"} << false;
        QTest::newRow("two folders") << QStringList{"Loops", "Drums"} << false;
        QTest::newRow("two folders and kick.mp3") << QStringList{"Loops", "Drums", "kick.mp3"} << true;
        QTest::newRow("notes.txt and kick.wav") << QStringList{"notes.txt", "kick.wav"} << true;
        QTest::newRow("a deleted take.wav: only the name counts") << QStringList{"take.wav"} << true;
        QTest::newRow("a file named .wav has no extension") << QStringList{".wav"} << false;
        QTest::newRow("web links only") << QStringList{"https://example.com/a.wav"} << false;
        QTest::newRow("a web link does not count beside notes.txt")
            << QStringList{"https://example.com/a.wav", "notes.txt"} << false;
        QTest::newRow("no links at all") << QStringList{} << false;
    }

    void drag_enter()
    {
        QFETCH(QStringList, entries);
        QFETCH(bool, taken);
        MainWindow w;
        const std::unique_ptr<QMimeData> m(mime(entries));
        QCOMPARE(enter(w, m.get()), taken);
        QCOMPARE(w._drop_zone->property("hover"), taken ? QVariant(true) : QVariant());
        QCOMPARE(w._drop_label->text(), taken ? HOVER_TEXT : IDLE_TEXT);
        if (taken) {
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(&w, &leave);
            QCOMPARE(w._drop_zone->property("hover"), QVariant(false));
            QCOMPARE(w._drop_label->text(), IDLE_TEXT);
        }
    }

    void drop_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("folder"); // empty: a scan of files
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<QStringList>("skipped");
        QTest::newRow("one folder: its tree")
            << QStringList{"Loops"} << "Loops" << QStringList{} << QStringList{"loop.wav"} << QStringList{};
        QTest::newRow("a folder named Loops.wav: its tree")
            << QStringList{"Loops.wav"} << "Loops.wav" << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("a link to a folder: the folder's tree")
            << QStringList{"Linked"} << "Linked" << QStringList{} << QStringList{"loop.wav"} << QStringList{};
        QTest::newRow("Take 1.WAV: that file") << QStringList{"Take 1.WAV"} << QString() << QStringList{"Take 1.WAV"}
                                               << QStringList{"Take 1.WAV"} << QStringList{};
        QTest::newRow("folders among several items are left out")
            << QStringList{"Loops", "Drums", "kick.mp3"} << QString() << QStringList{"kick.mp3"} << QStringList{}
            << QStringList{"kick.mp3"};
        QTest::newRow("notes.txt is scanned and skipped")
            << QStringList{"notes.txt", "kick.wav"} << QString() << QStringList{"notes.txt", "kick.wav"}
            << QStringList{"kick.wav"} << QStringList{"notes.txt"};
        QTest::newRow("a deleted take.wav: an empty scan")
            << QStringList{"take.wav"} << QString() << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("in order, twice, a deleted one left out")
            << QStringList{"kick.wav", "take.wav", "kick.wav"} << QString() << QStringList{"kick.wav", "kick.wav"}
            << QStringList{"kick.wav", "kick.wav"} << QStringList{};
    }

    void drop()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, folder);
        QFETCH(QStringList, files);
        QFETCH(QStringList, found);
        QFETCH(QStringList, skipped);

        MainWindow w;
        const std::unique_ptr<QMimeData> m(mime(entries));
        QVERIFY(fixtures::drop(w, m.get()));
        QVERIFY(w._worker);
        QCOMPARE(w._drop_zone->property("hover"), QVariant(false));
        QCOMPARE(w._drop_label->text(), QStringLiteral(u"Scanning\u2026"));
        if (folder.isEmpty()) {
            QVERIFY(!w._worker->folder);
            QVERIFY(w._worker->files);
            QCOMPARE(names(*w._worker->files), files);
            for (const std::string& p : *w._worker->files)
                QCOMPARE(QFileInfo(QFile::decodeName(QByteArray::fromStdString(p))).absolutePath(), dir_.path());
        } else {
            QCOMPARE(w._worker->folder, std::optional(QFile::encodeName(path(folder)).toStdString()));
            QVERIFY(!w._worker->files);
        }

        QTRY_VERIFY(!w._results->isHidden());
        QCOMPARE(w._summary_lbl->text(), found.isEmpty()     ? QStringLiteral("No mono-in-stereo files detected.")
                                         : found.size() == 1 ? QStringLiteral("1 file found:")
                                                             : QStringLiteral("%1 files found:").arg(found.size()));
        if (!found.isEmpty())
            QCOMPARE(items(w._file_list), found);
        QCOMPARE(w._skipped_lbl->isHidden(), skipped.isEmpty());
        if (!skipped.isEmpty())
            QCOMPARE(items(w._skipped_list), skipped);
        QVERIFY(settled(w));
    }

    // During a scan the drop zone's text follows the drag while its symbol
    // stays busy; a drop starts a further scan.
    void drag_during_scan()
    {
        MainWindow w;
        w._start_scan(); // a scan that fails: the window stays busy
        QVERIFY(settled(w));
        const std::unique_ptr<QMimeData> m(mime({"kick.wav"}));
        QVERIFY(enter(w, m.get()));
        QCOMPARE(w._drop_label->text(), HOVER_TEXT);
        QCOMPARE(w._drop_icon->text(), BUSY_ICON);
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&w, &leave);
        QCOMPARE(w._drop_label->text(), IDLE_TEXT);
        QCOMPARE(w._drop_icon->text(), BUSY_ICON);
        QVERIFY(!w._choose_btn->isEnabled());

        QVERIFY(fixtures::drop(w, m.get()));
        QCOMPARE(w._drop_label->text(), QStringLiteral(u"Scanning\u2026"));
        QTRY_VERIFY(!w._results->isHidden());
        QCOMPARE(items(w._file_list), QStringList{"kick.wav"});
        QVERIFY(settled(w));
    }

    // The hover look comes from the style sheet's [hover="true"] rule, which
    // only takes effect when the drop zone is polished again.
    void hover_look()
    {
        qApp->setStyleSheet(QString::fromUtf8(ui::STYLESHEET.data(), qsizetype(ui::STYLESHEET.size())));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const auto inside = [&w] {
            const QImage image = w._drop_zone->grab().toImage();
            return image.pixelColor(8, image.height() / 2);
        };
        const QColor rest = inside();
        w._set_hover(true);
        const QColor hover = inside();
        QVERIFY2(hover.blue() > hover.red() + 20 && rest.blue() < rest.red() + 10,
                 qPrintable(QStringLiteral("rest %1, hover %2").arg(rest.name(), hover.name())));
        w._set_hover(false);
        QCOMPARE(inside(), rest);
    }

    void browse_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("cancel: nothing changes") << "cancel";
        QTest::newRow("three files typed: those files") << "three files";
        QTest::newRow("a folder's path typed: the folder") << "folder typed";
        QTest::newRow("a folder selected in the list: the folder") << "folder selected";
    }

    void browse()
    {
        QFETCH(QString, way);
        MainWindow w;
        const QString dir = dir_.path();
        const Seen seen = browse(w, [&](QFileDialog* d, Seen& s) {
            if (way == "cancel") {
                if (QPushButton* cancel = button(d, "Cancel"))
                    cancel->click();
            } else if (way == "three files") {
                type_and_scan(d, s, dir, "\"kick.wav\" \"notes.txt\" \"Take 1.WAV\"");
            } else if (way == "folder typed") {
                type_and_scan(d, s, dir, dir + "/Loops");
            } else {
                d->setDirectory(dir);
                if (click(d, "Loops"))
                    press_accept(d, s);
            }
        });

        QVERIFY(seen.found);
        QCOMPARE(seen.caption, QStringLiteral("Select folder or audio files"));
        QCOMPARE(seen.mode, QFileDialog::ExistingFiles);
        QCOMPARE(seen.filters, QStringList{"Audio Files (*.aac *.aif *.aiff *.au *.caf *.flac *.m4a *.mp3 *.oga "
                                           "*.ogg *.opus *.rf64 *.snd *.w64 *.wav *.wma)"});
        QVERIFY(seen.widgets);
        QCOMPARE(seen.buttons, QStringList({"Scan", "Cancel"}));
        QVERIFY(!seen.tree_modes.isEmpty());
        for (const auto mode : seen.tree_modes)
            QCOMPARE(mode, QAbstractItemView::ExtendedSelection);

        if (way == "cancel") {
            QCOMPARE(w._worker, nullptr);
            QVERIFY(w._choose_btn->isEnabled());
            QCOMPARE(w._drop_label->text(), IDLE_TEXT);
            return;
        }
        QCOMPARE(seen.accept_text, QStringLiteral("Scan"));
        QVERIFY(w._worker);
        if (way == "three files") {
            QCOMPARE(seen.chosen.size(), 3);
            QStringList chosen_names;
            for (const QString& p : seen.chosen)
                chosen_names << QFileInfo(p).fileName();
            QCOMPARE(names(w._worker->files.value()), chosen_names);
            chosen_names.sort();
            QCOMPARE(chosen_names, QStringList({"Take 1.WAV", "kick.wav", "notes.txt"}));
            QTRY_VERIFY(!w._results->isHidden());
            QCOMPARE(w._summary_lbl->text(), QStringLiteral("2 files found:"));
            QCOMPARE(items(w._skipped_list), QStringList{"notes.txt"});
        } else {
            QCOMPARE(seen.chosen, QStringList{path("Loops")});
            QCOMPARE(w._worker->folder, std::optional(QFile::encodeName(path("Loops")).toStdString()));
            QTRY_VERIFY(!w._results->isHidden());
            QCOMPARE(items(w._file_list), QStringList{"loop.wav"});
        }
        QVERIFY(settled(w));
    }
    // The accept button reads "Scan" after every way the user changes the
    // selection; pressing it scans what was picked last.
    void scan_label_data()
    {
        QTest::addColumn<QStringList>("steps"); // "click:NAME", "key:home", "type:TEXT"
        QTest::addColumn<QString>("picked");
        QTest::addColumn<bool>("folder");
        QTest::newRow("a mouse click on a folder") << QStringList{"click:Loops"} << "Loops" << true;
        QTest::newRow("a click on a file after a folder")
            << QStringList{"click:Loops", "click:kick.wav"} << "kick.wav" << false;
        QTest::newRow("a click on a folder after a file")
            << QStringList{"click:kick.wav", "click:Loops"} << "Loops" << true;
        // Folders are listed first, Drums at the top.
        QTest::newRow("the keyboard from a file to a folder")
            << QStringList{"click:kick.wav", "key:home"} << "Drums" << true;
        QTest::newRow("a folder's name typed") << QStringList{"type:Loops"} << "Loops" << true;
    }

    void scan_label()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, picked);
        QFETCH(bool, folder);
        MainWindow w;
        const QString dir = dir_.path();
        bool done = false;
        const Seen seen = browse(w, [&](QFileDialog* d, Seen& s) {
            d->setDirectory(dir);
            for (const QString& step : steps) {
                const QString arg = step.section(':', 1);
                if (step.startsWith("click:")) {
                    if (!click(d, arg))
                        return;
                } else if (step.startsWith("key:")) {
                    QTest::keyClick(shown_view(d), Qt::Key_Home);
                } else {
                    QTest::keyClicks(d->findChild<QLineEdit*>("fileNameEdit"), arg);
                }
                // After every step, not only the last.
                if (settled_text(accept_button(d)) != "Scan")
                    return;
            }
            done = true;
            press_accept(d, s);
        });
        QVERIFY2(done, "a step went wrong, or the button read something else than Scan");
        QCOMPARE(seen.accept_text, QStringLiteral("Scan"));
        QCOMPARE(seen.chosen, QStringList{path(picked)});
        QVERIFY(w._worker);
        if (folder)
            QCOMPARE(w._worker->folder, std::optional(QFile::encodeName(path(picked)).toStdString()));
        else
            QCOMPARE(names(w._worker->files.value()), QStringList{picked});
        QVERIFY(settled(w));
    }

    // Each Browse opens as the first of a fresh process: in the working
    // directory, with no history and the sidebar and view it always starts
    // with; and no settings file appears, whatever was done in the dialog.
    // (The real program started and closed without Browse: test_app.)
    void keeps_nothing_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("cancelled") << "cancel";
        QTest::newRow("used") << "use";
    }

    void keeps_nothing()
    {
        QFETCH(QString, road);
        {
            MainWindow w;
            std::optional<Opening> first;
            std::optional<Opening> moved;
            browse(w, [&](QFileDialog* d, Seen& s) {
                first = opening(d);
                // Where the user goes and what is changed on the way.
                d->setDirectory(dir_.path());
                if (!click(d, "Loops", true) || !QTest::qWaitFor([d] { return d->directory().dirName() == "Loops"; }))
                    return;
                const char* other = d->viewMode() == QFileDialog::Detail ? "listModeButton" : "detailModeButton";
                if (auto* mode = d->findChild<QToolButton*>(other))
                    mode->click();
                d->setSidebarUrls(d->sidebarUrls() << QUrl::fromLocalFile(path("Drums")));
                moved = opening(d);
                if (road == "cancel")
                    button(d, "Cancel")->click();
                else if (click(d, "loop.wav"))
                    press_accept(d, s);
            });
            QVERIFY(first);
            QCOMPARE(first->directory, QDir::currentPath());
            QCOMPARE(first->history, QStringList{QDir::currentPath()});
            QVERIFY(!first->back);
            // What the first dialog would have kept.
            QVERIFY(moved);
            QCOMPARE(moved->directory, path("Loops"));
            QVERIFY(moved->back);
            QVERIFY(moved->view != first->view);
            QVERIFY(moved->sidebar != first->sidebar);
            if (road == "use") {
                QVERIFY(w._worker);
                QVERIFY(settled(w));
            }
            QCOMPARE(home_.settings_files(), QStringList());

            std::optional<Opening> again;
            browse(w, [&](QFileDialog* d, Seen&) {
                again = opening(d);
                button(d, "Cancel")->click();
            });
            QVERIFY(again);
            QCOMPARE(again->directory, first->directory);
            QCOMPARE(again->history, first->history);
            QCOMPARE(again->back, false);
            QCOMPARE(again->sidebar, first->sidebar);
            QCOMPARE(again->view, first->view);
            QCOMPARE(again->state, first->state);
        }
        // Nor when the window goes.
        QCOMPARE(home_.settings_files(), QStringList());
    }

    // A drop of names that are not UTF-8 scans those very files, as a scan
    // of their folder does; the lists show them as QFile::decodeName does.
    void undecodable_names_data()
    {
        QTest::addColumn<bool>("whole_folder");
        QTest::newRow("the files dropped") << false;
        QTest::newRow("their folder dropped") << true;
    }

    void undecodable_names()
    {
        QFETCH(bool, whole_folder);
        const QList<QByteArray> files{odd_name(CAFE), odd_name(BAD)};
        QMimeData m;
        m.setData("text/uri-list", uri_list(whole_folder ? QList<QByteArray>{QFile::encodeName(path("odd"))} : files));

        MainWindow w;
        QVERIFY(fixtures::drop(w, &m));
        QVERIFY(w._worker);
        if (whole_folder) {
            QCOMPARE(w._worker->folder, std::optional(QFile::encodeName(path("odd")).toStdString()));
        } else {
            QVERIFY(w._worker->files);
            QCOMPARE(*w._worker->files, (std::vector<std::string>{files[0].toStdString(), files[1].toStdString()}));
        }
        QTRY_VERIFY(!w._results->isHidden());
        QCOMPARE(w._summary_lbl->text(), QStringLiteral("2 files found:"));
        QStringList shown = items(w._file_list);
        shown.sort();
        QCOMPARE(shown, QStringList({QFile::decodeName(BAD), QFile::decodeName(CAFE)}));
        QVERIFY(w._skipped_lbl->isHidden());
        QVERIFY(settled(w));
    }
};

QTEST_MAIN(TestDragDrop)
#include "test_drag_drop.moc"
