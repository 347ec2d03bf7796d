// Drag, drop and Browse: which drags the window takes, what a drop scans,
// the drop zone's hover look, and the file dialog driven as a user would.
#include "scan_fixtures.h"
#include "ui.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QtTest>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using fixtures::enter;
using fixtures::items;
using fixtures::Sound;

namespace {

// The label's texts are compared in full, so a change of wording in the window has to be made here
// as well.
const QString IDLE_TEXT = QStringLiteral("Drop folder or audio files here");
const QString HOVER_TEXT = QStringLiteral("Release to scan");
const QString BUSY_ICON = QStringLiteral(u"\u23F3");

// The worker holds its paths as file system bytes, so each is decoded before its last part is
// taken. Order and repeats are kept, which lets a comparison check both: kick.wav given twice
// stays two entries.
QStringList names(const std::vector<std::string>& paths)
{
    QStringList out;
    for (const std::string& p : paths)
        out << QFileInfo(QFile::decodeName(QByteArray::fromStdString(p))).fileName();
    return out;
}

// What the dialog showed while it was open, and what was done in it.
struct Seen {
    // Becomes true only when a visible dialog has the tested window as its parent. It stays false,
    // with the other fields at their defaults, when no dialog was open.
    bool found = false;
    QString caption;
    // Starts at a mode other than the ExistingFiles that the test expects, so a value that was
    // never filled in cannot pass.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QStringList filters;
    bool widgets = false;
    QStringList buttons;
    QList<QAbstractItemView::SelectionMode> tree_modes;
    QString accept_text; // on the Scan button just before it was pressed
    QStringList chosen;
};

// A dialog that has a parent is still a window of its own, so it is among the top-level widgets.
// Hidden dialogs are passed over; null when none is visible.
QFileDialog* open_dialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// The text must match exactly, including an "&" for a shortcut if there is one. Null when no
// button has it, which callers check before they click.
QPushButton* button(QFileDialog* d, const QString& text)
{
    for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

// Each test builds a MainWindow of its own and reads its members directly, while the sound files
// are made once and shared. A test that starts a scan ends by waiting for the scan's threads,
// before its window goes out of scope.
class TestDragDrop : public QObject {
    Q_OBJECT

    fixtures::OwnHome home_;
    // Filled in initTestCase and only read afterwards. The expected lists depend on what it holds:
    // a further matching sound in Loops, for example, would change the results of both drop and
    // browse.
    QTemporaryDir dir_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    // Names of the fixtures, or whole URLs (they hold "://").
    QMimeData* mime(const QStringList& entries) const
    {
        // It has no parent, so the caller owns it; the tests hold it in a unique_ptr until they
        // are done with the window.
        auto* m = new QMimeData;
        QList<QUrl> urls;
        for (const QString& e : entries)
            urls << (e.contains("://") ? QUrl(e) : QUrl::fromLocalFile(path(e)));
        // With no entries the data still carries something, plain text, so that the refusal comes
        // from the lack of links and not from an empty drag.
        if (urls.isEmpty())
            m->setText("no links at all");
        else
            m->setUrls(urls);
        return m;
    }

    static bool settled(MainWindow& w)
    {
        // Waits for the window's list of running scans to empty, at most 20 seconds.
        const bool ended = QTest::qWaitFor([&w] { return w._running.empty(); }, 20000);
        // When the list is empty from the start, qWaitFor returns without handling events, so
        // objects let go with deleteLater have to be deleted here explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return ended;
    }

    // Presses Browse; `act` runs inside the open dialog and must close it.
    static Seen browse(MainWindow& w, const std::function<void(QFileDialog*, Seen&)>& act)
    {
        Seen seen;
        // Queued before the click, because the click returns only after the dialog has closed. The
        // callback then runs in the dialog's own event loop, while the locals it captures by
        // reference still exist. A dialog left open would hold the click, and with it the test,
        // for good.
        QTimer::singleShot(0, [&seen, &act, &w] {
            QFileDialog* d = open_dialog();
            if (!d)
                return;
            seen.found = d->parentWidget() == &w;
            seen.caption = d->windowTitle();
            seen.mode = d->fileMode();
            seen.filters = d->nameFilters();
            // The helpers find the name field, the buttons and the lists as child widgets, which
            // only Qt's own dialog has; a platform dialog would offer none of them.
            seen.widgets = d->testOption(QFileDialog::DontUseNativeDialog);
            // Collects push buttons only, in the order of the child search; the dialog's tool
            // buttons are of another class. The test compares this order too.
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
        // The folder is set first, since bare names typed into the field are looked up in it.
        d->setDirectory(dir);
        d->findChild<QLineEdit*>("fileNameEdit")->setText(typed);
        QPushButton* scan = button(d, "Scan");
        // The button may become enabled only after the typed text has been handled. Returning
        // early leaves accept_text empty and the dialog open; browse then rejects it, and the test
        // fails on the empty text.
        if (!scan || !QTest::qWaitFor([scan] { return scan->isEnabled(); }))
            return;
        seen.accept_text = scan->text();
        seen.chosen = d->selectedFiles();
        scan->click();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // As in the program: the engine loads before any thread starts.
        audio::load();
        QVERIFY(dir_.isValid());
        // Loops.wav is a folder with the name of a sound file, to show that a folder is recognised
        // by what it is and not by its extension.
        for (const char* folder : {"Loops", "Drums", "Loops.wav"})
            QVERIFY(QDir(dir_.path()).mkpath(folder));
        // The dual_mono files are those a scan is expected to report. The stereo one in Loops.wav
        // is not, so a scan of that folder finds nothing.
        QVERIFY(fixtures::write_wav(path("Loops/loop.wav"), Sound::dual_mono));
        QVERIFY(fixtures::write_wav(path("Loops.wav/inner.wav"), Sound::stereo));
        QVERIFY(fixtures::write_wav(path("Take 1.WAV"), Sound::dual_mono));
        QVERIFY(fixtures::write_wav(path("kick.wav"), Sound::dual_mono));
        // The extension gets this file accepted, but its content is no sound, so the scan lists it
        // as skipped.
        QVERIFY(fixtures::write_bytes(path("kick.mp3"), "no sound in here"));
        QVERIFY(fixtures::write_bytes(path("notes.txt"), "notes"));
        QVERIFY(fixtures::write_bytes(path(".wav"), "a name with no extension"));
        QVERIFY(QFile::link(path("Loops"), path("Linked")));
        // "take.wav" is never made: it stands for a file deleted before the drop.
    }

    // Runs after every test row, also after a failed one, so the application-wide style sheet set
    // by hover_look cannot reach the next test.
    void cleanup() { qApp->setStyleSheet(QString()); }

    // The rows fix two rules. A single item is taken when it is a folder or has an audio
    // extension. Among several, folders do not count and at least one audio name is needed: Loops
    // with Drums is refused, and adding kick.mp3 makes it accepted.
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
        // The window is new, so after a refused drag the property is still unset, an invalid
        // QVariant. After a drag that came and left it is false instead, which is a different
        // value.
        QCOMPARE(w._drop_zone->property("hover"), taken ? QVariant(true) : QVariant());
        QCOMPARE(w._drop_label->text(), taken ? HOVER_TEXT : IDLE_TEXT);
        if (taken) {
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(&w, &leave);
            QCOMPARE(w._drop_zone->property("hover"), QVariant(false));
            QCOMPARE(w._drop_label->text(), IDLE_TEXT);
        }
    }

    // "files" is what the window hands to the worker, "found" and "skipped" what it shows
    // afterwards. For the drop with kick.mp3 the file is in "files" and "skipped" but not in
    // "found".
    void drop_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("folder"); // empty: a scan of files
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<QStringList>("skipped");
        QTest::newRow("one folder: its tree") << QStringList{"Loops"} << "Loops" << QStringList{}
                                              << QStringList{"loop.wav"} << QStringList{};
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
        // The drag is accepted by name alone, and the missing file is dropped from the list only
        // afterwards. The scan therefore still runs, with a file list that is present but empty.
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
        // Checked before the event loop runs again, so the drop itself must have ended the hover
        // look and set the new text.
        QCOMPARE(w._drop_zone->property("hover"), QVariant(false));
        QCOMPARE(w._drop_label->text(), QStringLiteral(u"Scanning\u2026"));
        if (folder.isEmpty()) {
            // A scan has either a folder or a list of files, never both.
            QVERIFY(!w._worker->folder);
            QVERIFY(w._worker->files);
            QCOMPARE(names(*w._worker->files), files);
            // The names alone would not show a wrong folder, so the full paths are checked as
            // well.
            for (const std::string& p : *w._worker->files)
                QCOMPARE(QFileInfo(QFile::decodeName(QByteArray::fromStdString(p))).absolutePath(), dir_.path());
        } else {
            // The path is kept as it was dropped: for the link this is Linked, not the Loops
            // folder it points to.
            QCOMPARE(w._worker->folder, std::optional(QFile::encodeName(path(folder)).toStdString()));
            QVERIFY(!w._worker->files);
        }

        QTRY_VERIFY(!w._results->isHidden());
        // Three wordings by count: none, exactly one, and several. The row with kick.wav twice
        // expects "2 files found:", so repeats are counted.
        QCOMPARE(w._summary_lbl->text(),
                 found.isEmpty() ? QStringLiteral("No mono-in-stereo files detected.")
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
        // The thread has ended by now, so nothing can change the label or the symbol while the
        // drag is being checked.
        QVERIFY(settled(w));
        const std::unique_ptr<QMimeData> m(mime({"kick.wav"}));
        QVERIFY(enter(w, m.get()));
        QCOMPARE(w._drop_label->text(), HOVER_TEXT);
        QCOMPARE(w._drop_icon->text(), BUSY_ICON);
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&w, &leave);
        // Leaving brings back the idle text, not the scanning one, even though the symbol still
        // shows a scan.
        QCOMPARE(w._drop_label->text(), IDLE_TEXT);
        QCOMPARE(w._drop_icon->text(), BUSY_ICON);
        // Browse is locked while the window is busy, yet the drop below is accepted.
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
        // The sheet is passed with its size, so the conversion does not look for a terminating
        // zero.
        qApp->setStyleSheet(QString::fromUtf8(ui::STYLESHEET.data(), qsizetype(ui::STYLESHEET.size())));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const auto inside = [&w] {
            // Takes one pixel, 8 from the left edge at half height: (8, 60) in an image 120 high.
            const QImage image = w._drop_zone->grab().toImage();
            return image.pixelColor(8, image.height() / 2);
        };
        const QColor rest = inside();
        w._set_hover(true);
        const QColor hover = inside();
        // Hover must be clearly blue and rest must not. Red 30 with blue 60 passes as hover (60 >
        // 50), red 30 with blue 35 as rest (35 < 40). No single colour meets both conditions, so a
        // look that never changes fails.
        QVERIFY2(hover.blue() > hover.red() + 20 && rest.blue() < rest.red() + 10,
                 qPrintable(QStringLiteral("rest %1, hover %2").arg(rest.name(), hover.name())));
        w._set_hover(false);
        // The zone has to be polished again on the way back too, or the hover colour would stay.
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
                // Several names go into the one field, each in quotes with a space between them;
                // the quotes also keep "Take 1.WAV" together as one name.
                type_and_scan(d, s, dir, "\"kick.wav\" \"notes.txt\" \"Take 1.WAV\"");
            } else if (way == "folder typed") {
                type_and_scan(d, s, dir, dir + "/Loops");
            } else {
                d->setDirectory(dir);
                auto* view = d->findChild<QListView*>("listView");
                QModelIndex loops;
                // The dialog's file model reads folders in the background, so the row may appear
                // only after a while; the search is repeated until it does.
                const bool listed = QTest::qWaitFor([&] {
                    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
                        if (const QModelIndex i = view->model()->index(row, 0, view->rootIndex()); i.data() == "Loops")
                            loops = i;
                    return loops.isValid();
                });
                QPushButton* scan = button(d, "Scan");
                if (!listed || !scan)
                    return;
                // Clears any earlier selection, so that Loops is the only item chosen.
                view->selectionModel()->setCurrentIndex(loops, QItemSelectionModel::ClearAndSelect
                                                                   | QItemSelectionModel::Rows);
                s.accept_text = scan->text();
                s.chosen = d->selectedFiles();
                scan->click();
            }
        });

        // These checks hold for every way, cancel included, because browse records the dialog
        // before it acts on it.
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
        // Also catches a dialog that could not be operated, since the text is then still empty.
        QCOMPARE(seen.accept_text, QStringLiteral("Scan"));
        QVERIFY(w._worker);
        if (way == "three files") {
            QCOMPARE(seen.chosen.size(), 3);
            QStringList chosen_names;
            for (const QString& p : seen.chosen)
                chosen_names << QFileInfo(p).fileName();
            // The worker must get the files in the order the dialog gave them. That order is not
            // fixed here, so the names are sorted before they are compared with a written list,
            // where the capital T comes before the small letters.
            QCOMPARE(names(w._worker->files.value()), chosen_names);
            chosen_names.sort();
            QCOMPARE(chosen_names, QStringList({"Take 1.WAV", "kick.wav", "notes.txt"}));
            QTRY_VERIFY(!w._results->isHidden());
            // kick.wav and Take 1.WAV are the two found; notes.txt is scanned as well but ends up
            // among the skipped.
            QCOMPARE(w._summary_lbl->text(), QStringLiteral("2 files found:"));
            QCOMPARE(items(w._skipped_list), QStringList{"notes.txt"});
        } else {
            // One chosen folder leads to a scan of its tree, just as when it is dropped.
            QCOMPARE(seen.chosen, QStringList{path("Loops")});
            QCOMPARE(w._worker->folder, std::optional(QFile::encodeName(path("Loops")).toStdString()));
            QTRY_VERIFY(!w._results->isHidden());
            QCOMPARE(items(w._file_list), QStringList{"loop.wav"});
        }
        QVERIFY(settled(w));
    }
};

// Creates the QApplication that widgets need. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestDragDrop)
#include "test_drag_drop.moc"
