// Scans from the window: the scan thread, the busy, idle and results states,
// the result texts and list heights, and scans that are replaced or fail.
// PATH holds a decoder stand-in that keeps each ".mp3" scan waiting until
// the test creates "<file>.go", then fails.
#include "scan_fixtures.h"
#include "support/settled.h"
#include "ui/ui.h"

#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <optional>
#include <string>
#include <vector>

using fixtures::items;
using fixtures::Sound;

namespace {

// These three are the only values look() is compared with, so they must follow its format: browse
// button, icon, label, results panel. IDLE and SHOWING differ only in the last field; BUSY also
// disables browsing and hides the results.
const QString IDLE = QStringLiteral(u"Browse enabled | \U0001F4C2 | Drop folder or audio files here | no results");
const QString BUSY = QStringLiteral(u"Browse disabled | \u23F3 | Scanning\u2026 | no results");
const QString SHOWING = QStringLiteral(u"Browse enabled | \U0001F4C2 | Drop folder or audio files here | results");

// Scans take paths as encoded file names in std::string. texts() goes the other way with
// decodeName, so non-ASCII names can be compared with what the lists display.
std::string bytes(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QStringList texts(const std::vector<std::string>& entries)
{
    QStringList out;
    for (const std::string& e : entries)
        out << QFile::decodeName(QByteArray::fromStdString(e));
    return out;
}

// n names, some of them not ASCII, none alike.
std::vector<std::string> names(const char* stem, int n)
{
    // The index keeps entries of one call apart and the stem keeps two calls apart: names("b", 2)
    // gives "sub/b été 0.wav" and "sub/b été 1.wav". With n = 0 the vector is empty, which stands
    // for a result that has nothing in that list.
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(QStringLiteral(u"sub/%1 \u00e9t\u00e9 %2.wav").arg(QLatin1String(stem)).arg(i).toStdString());
    return out;
}

} // namespace

// All tests share one temporary directory, which initTestCase() fills before any of them runs.
// Each test that needs a window builds its own, so widget state does not carry over, but files
// created in the directory do.
class TestScanWindow : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    // Folds the visible state into one string, so a failed comparison prints all four parts at
    // once. It asks isHidden() and not isVisible(), because some tests never show the window, and
    // there isVisible() would be false for every child.
    static QString look(MainWindow& w)
    {
        return QStringLiteral("Browse %1 | %2 | %3 | %4")
            .arg(w._choose_btn->isEnabled() ? "enabled" : "disabled", w._drop_icon->text(), w._drop_label->text(),
                 w._results->isHidden() ? "no results" : "results");
    }

    // Waits until every scan thread of the window has ended and been let go.
    static bool settled(MainWindow& w)
    {
        // Tests that start scans through the window call this before the window goes out of scope,
        // since destroying a QThread object while its thread still runs is fatal.
        return support::settled([&w] { return w._running.empty(); });
    }

    static bool drop(MainWindow& w, const QStringList& paths)
    {
        // The mime data lives on the stack, so it is valid only for the duration of the
        // fixtures::drop() call.
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        return fixtures::drop(w, &mime);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QVERIFY returns from the function at the first failure, and a failure here makes QtTest
        // skip the remaining tests, so none runs on a half-built directory.
        QVERIFY(dir_.isValid());
        QVERIFY(QDir(dir_.path()).mkpath("folder/sub"));
        QVERIFY(fixtures::write_wav(path("folder/dual.wav"), Sound::dual_mono));
        QVERIFY(fixtures::write_wav(path("folder/stereo.wav"), Sound::stereo));
        QVERIFY(fixtures::write_wav(path("folder/mono.wav"), Sound::mono));
        QVERIFY(fixtures::write_bytes(path("folder/broken.wav"), "not a sound"));
        QVERIFY(fixtures::write_bytes(path("folder/notes.txt"), "notes"));
        // The subfolder and the upper-case extension make the folder scan prove that it descends
        // and that it matches extensions without regard to case.
        QVERIFY(fixtures::write_wav(path("folder/sub/Take 1.WAV"), Sound::dual_mono));
        // These lie outside "folder", so a folder scan never meets a file that waits for its gate.
        for (const char* name : {"slow1.mp3", "slow2.mp3"})
            QVERIFY(fixtures::write_bytes(path(name), "held by the stand-in"));
        // The decoder this process found is the stand-in.
        QVERIFY(audio::load().FFMPEG && audio::load().FFMPEG->ends_with("gated_decoder/ffmpeg"));
    }

    // What the worker hands over, and when it hands over nothing.
    void worker_data()
    {
        QTest::addColumn<QString>("form");
        // Counts emissions of ScanWorker::finished, not files.
        QTest::addColumn<int>("results");
        QTest::newRow("a folder: its tree") << "folder" << 1;
        QTest::newRow("files: each path") << "files" << 1;
        QTest::newRow("an empty folder text: the files") << "empty folder text" << 1;
        QTest::newRow("neither: the scan fails, no result") << "neither" << 0;
    }

    void worker()
    {
        QFETCH(QString, form);
        QFETCH(int, results);

        // notes.txt comes before broken.wav here and in the expected skipped list, so the order of
        // the request is checked too.
        const std::vector<std::string> files{bytes(path("folder/dual.wav")), bytes(path("folder/notes.txt")),
                                             bytes(path("folder/mono.wav")), bytes(path("folder/broken.wav"))};
        std::optional<std::string> folder;
        std::optional<std::vector<std::string>> list;
        audio::ScanResult expected;
        // A folder scan reports paths relative to the folder and passes over notes.txt silently.
        // The same file named explicitly in a list is reported as skipped. Plain stereo and mono
        // sounds appear in neither list.
        if (form == "folder") {
            folder = bytes(path("folder"));
            expected = {{"dual.wav", "sub/Take 1.WAV"}, {"broken.wav"}};
        } else if (form != "neither") {
            // The optional holds a value, but an empty one. The worker has to treat that like no
            // folder and use the files.
            if (form == "empty folder text")
                folder = std::string();
            list = files;
            expected = {{"dual.wav"}, {"notes.txt", "broken.wav"}};
        }

        ScanWorker worker(folder, list);
        QCOMPARE(worker.parent(), nullptr);
        // Two signals are called finished: the worker's own, which carries the result, and
        // QThread's, which marks the end of the thread. The qualified names tell them apart. Both
        // spies connect before start(), so a fast scan cannot emit unseen.
        QSignalSpy result(&worker, &ScanWorker::finished);
        QSignalSpy ended(&worker, &QThread::finished);
        worker.start();
        QVERIFY(worker.wait(20000));
        // The thread must end normally in every row, including the one whose scan fails; only the
        // result signal is absent there.
        QCOMPARE(ended.count(), 1);
        QCOMPARE(result.count(), results);
        // Without an emission there is no element 0 to read from the spy.
        if (results) {
            auto got = result.at(0).at(0).value<audio::ScanResult>();
            // A folder is listed in the file system's order.
            std::sort(got.mono_in_stereo_files.begin(), got.mono_in_stereo_files.end());
            // Only the found list is sorted. The skipped list has a single entry in the folder
            // row, and in the file rows its order is part of what is checked.
            QCOMPARE(got, expected);
        }
        QVERIFY(QMetaType::fromName("audio::ScanResult").isValid());
    }

    // idle -> busy -> results -> busy -> results -> idle by Clear, with the
    // window shrinking and growing with what it shows.
    void states()
    {
        MainWindow w;
        w.show();
        QCOMPARE(look(w), IDLE);
        // Baseline for the later checks that the window shrinks back once the results are hidden.
        const int idle_height = w.height();

        const std::string folder = bytes(path("folder"));
        w._start_scan(folder);
        // No events are processed between the start and this check, so the busy state is seen
        // however short the scan is. QTRY_COMPARE then runs the event loop until the result has
        // arrived.
        QCOMPARE(look(w), BUSY);
        QTRY_COMPARE(look(w), SHOWING);

        // A direct scan of the same folder supplies the expected order, so no sorting is needed
        // here. It finds dual.wav and sub/Take 1.WAV, hence "2 files found:", and skips
        // broken.wav.
        const audio::ScanResult expected = audio::scan_folder(folder);
        QCOMPARE(w._summary_lbl->text(), QStringLiteral("2 files found:"));
        QCOMPARE(items(w._file_list), texts(expected.mono_in_stereo_files));
        QVERIFY(!w._file_list->isHidden());
        QCOMPARE(w._skipped_lbl->text(), QStringLiteral("1 file skipped (unsupported or unreadable)"));
        QCOMPARE(items(w._skipped_list), QStringList{"broken.wav"});
        // Layout changes reach the window size through later events, so the heights are polled and
        // not read once.
        QTRY_VERIFY(w.height() > idle_height);
        const int results_height = w.height();

        // A new scan hides the old results at once.
        w._start_scan(std::nullopt, std::vector<std::string>{bytes(path("folder/stereo.wav"))});
        QCOMPARE(look(w), BUSY);
        QTRY_COMPARE(w.height(), idle_height);
        QTRY_COMPARE(look(w), SHOWING);
        // stereo.wav is readable but not mono in stereo, so it is neither found nor skipped: the
        // panel appears with the summary alone and stays lower than with lists.
        QCOMPARE(w._summary_lbl->text(), QStringLiteral("No mono-in-stereo files detected."));
        QVERIFY(w._file_list->isHidden());
        QVERIFY(w._skipped_lbl->isHidden());
        QVERIFY(w._skipped_list->isHidden());
        QTRY_VERIFY(w.height() < results_height);

        w._clear_btn->click();
        // click() runs its handler before returning, so the state can be compared at once; only
        // the height needs polling.
        QCOMPARE(look(w), IDLE);
        QCOMPARE(w._file_list->count(), 0);
        QCOMPARE(w._skipped_list->count(), 0);
        QVERIFY(w._file_list->isHidden() && w._skipped_lbl->isHidden() && w._skipped_list->isHidden());
        QCOMPARE(w._summary_lbl->text(), QStringLiteral("No mono-in-stereo files detected."));
        QTRY_COMPARE(w.height(), idle_height);
        QVERIFY(w.width() >= 500);
        QVERIFY(settled(w));
    }

    void results_data()
    {
        QTest::addColumn<int>("found");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<int>("found_height");     // -1: hidden
        QTest::addColumn<QString>("skipped_line"); // empty: hidden
        QTest::addColumn<int>("skipped_height");

        const QString none = QStringLiteral("No mono-in-stereo files detected.");
        // The colour depends on the found count alone: green for none, orange from one upwards,
        // whatever was skipped.
        const QString green = QStringLiteral("color: #30d158;");
        const QString orange = QStringLiteral("color: #ff9f0a;");
        const QString why = QStringLiteral(" (unsupported or unreadable)");
        // Shown heights follow 26 pixels a row plus 8: one row gives 34, three give 86, five give
        // 138, eight give 216. The found list stops growing at eight rows and the skipped list at
        // five, so twelve of each still give 216 and 138.
        QTest::newRow("nothing at all") << 0 << 0 << none << green << -1 << QString() << -1;
        QTest::newRow("one found") << 1 << 0 << "1 file found:" << orange << 34 << QString() << -1;
        QTest::newRow("one skipped") << 0 << 1 << none << green << -1 << "1 file skipped" + why << 34;
        QTest::newRow("three skipped") << 0 << 3 << none << green << -1 << "3 files skipped" + why << 86;
        QTest::newRow("three found, five skipped")
            << 3 << 5 << "3 files found:" << orange << 86 << "5 files skipped" + why << 138;
        QTest::newRow("eight found: full height")
            << 8 << 1 << "8 files found:" << orange << 216 << "1 file skipped" + why << 34;
        QTest::newRow("twelve of each: the lists scroll")
            << 12 << 12 << "12 files found:" << orange << 216 << "12 files skipped" + why << 138;
    }

    void results()
    {
        QFETCH(int, found);
        QFETCH(int, skipped);
        QFETCH(QString, summary);
        QFETCH(QString, colour);
        QFETCH(int, found_height);
        QFETCH(QString, skipped_line);
        QFETCH(int, skipped_height);

        MainWindow w;
        w.show();
        // Different stems make swapped lists fail the comparison. The result goes straight to
        // _on_done(), so no thread or file takes part and the counts can be chosen freely.
        const audio::ScanResult result{names("found", found), names("skipped", skipped)};
        w._on_done(result);

        QCOMPARE(look(w), SHOWING);
        QCOMPARE(w._summary_lbl->text(), summary);
        QCOMPARE(w._summary_lbl->styleSheet(), colour);
        // A height of -1 in the table means the list must be hidden; its height and items are then
        // not compared.
        QCOMPARE(w._file_list->isHidden(), found_height < 0);
        if (found_height >= 0) {
            QCOMPARE(w._file_list->height(), found_height);
            QCOMPARE(items(w._file_list), texts(result.mono_in_stereo_files));
        }
        QCOMPARE(w._skipped_lbl->isHidden(), skipped_line.isEmpty());
        QCOMPARE(w._skipped_list->isHidden(), skipped_line.isEmpty());
        if (!skipped_line.isEmpty()) {
            QCOMPARE(w._skipped_lbl->text(), skipped_line);
            QCOMPARE(w._skipped_list->height(), skipped_height);
            QCOMPARE(items(w._skipped_list), texts(result.skipped_files));
        }
    }

    // A result without found files hides the found list but leaves its
    // items; the next found result or Clear replaces them.
    void found_list_kept_after_empty_result()
    {
        MainWindow w;
        w._on_done({names("a", 3), {}});
        w._on_done({{}, names("b", 2)});
        QVERIFY(w._file_list->isHidden());
        QCOMPARE(w._file_list->count(), 3);
        QCOMPARE(w._summary_lbl->styleSheet(), QStringLiteral("color: #30d158;"));
        // One item must remain, not four: a found result replaces the hidden leftovers and does
        // not append to them. The skipped list behaves alike, keeping its two "b" entries while
        // hidden.
        w._on_done({names("c", 1), {}});
        QCOMPARE(items(w._file_list), texts(names("c", 1)));
        QVERIFY(w._skipped_list->isHidden());
        QCOMPARE(w._skipped_list->count(), 2);
        w._clear_results();
        QCOMPARE(w._file_list->count(), 0);
        QCOMPARE(w._skipped_list->count(), 0);
    }

    // Two scans at once: whichever ends first, the window shows the newer
    // one's result, and both workers are let go once their threads end.
    void replaced_scan_data()
    {
        QTest::addColumn<bool>("older_ends_first");
        QTest::newRow("the newer scan ends first") << false;
        QTest::newRow("the older scan ends first") << true;
    }

    void replaced_scan()
    {
        QFETCH(bool, older_ends_first);
        // Both rows create slow1.mp3.go in the shared directory. A gate left over from the
        // previous row would let the scan end at once.
        for (const char* gate : {"slow1.mp3.go", "slow2.mp3.go"})
            QFile::remove(path(gate));

        MainWindow w;
        w._start_scan(std::nullopt, std::vector<std::string>{bytes(path("slow1.mp3"))});
        // Taken before the second start, which puts another worker in _worker. A QPointer turns
        // null when its object is deleted, which is how the test sees a worker being let go.
        const QPointer<ScanWorker> older = w._worker;
        // When the older scan is to end first, the newer one must be held as well; otherwise
        // dual.wav, which needs no gate, lets it finish while the older still waits.
        w._start_scan(std::nullopt,
                      std::vector<std::string>{bytes(path(older_ends_first ? "slow2.mp3" : "folder/dual.wav"))});
        const QPointer<ScanWorker> newer = w._worker;
        QVERIFY(older && newer && older != newer);
        QCOMPARE(w._running.size(), 2U);

        if (older_ends_first) {
            QVERIFY(fixtures::write_bytes(path("slow1.mp3.go"), ""));
            QTRY_VERIFY(older.isNull());
            // The older worker has ended and is gone, yet the window is still busy: its result was
            // dropped and did not end the wait for the newer one.
            QCOMPARE(look(w), BUSY);
            QVERIFY(fixtures::write_bytes(path("slow2.mp3.go"), ""));
            QTRY_COMPARE(look(w), SHOWING);
            QCOMPARE(items(w._skipped_list), QStringList{"slow2.mp3"});
        } else {
            QTRY_COMPARE(look(w), SHOWING);
            // Its gate is still closed, so the replaced worker must be alive although the newer
            // result is already shown.
            QVERIFY(older);
            QVERIFY(fixtures::write_bytes(path("slow1.mp3.go"), ""));
            QTRY_VERIFY(older.isNull());
            // The late result of the older scan would have read as nothing found and one file
            // skipped. The unchanged summary and the hidden skipped line show that it was ignored.
            QCOMPARE(w._summary_lbl->text(), QStringLiteral("1 file found:"));
            QVERIFY(w._skipped_lbl->isHidden());
        }
        QVERIFY(settled(w));
        QVERIFY(newer.isNull());
        QCOMPARE(w._worker, nullptr);
    }

    // A scan that fails leaves the window busy, without a word; a later drop
    // starts a scan whose result ends it.
    void failing_scan()
    {
        MainWindow w;
        w._start_scan(); // neither a folder nor files: the worker's scan throws
        const QPointer<ScanWorker> failed = w._worker;
        // A worker whose scan throws is still let go, although it never delivers a result.
        QTRY_VERIFY(failed.isNull());
        QCOMPARE(look(w), BUSY);

        // The window accepts drops while busy, even though its browse button is disabled, and that
        // is the way out of this state.
        QVERIFY(drop(w, {path("folder/dual.wav"), path("folder/broken.wav")}));
        QCOMPARE(look(w), BUSY);
        QTRY_COMPARE(look(w), SHOWING);
        QCOMPARE(items(w._file_list), QStringList{"dual.wav"});
        QCOMPARE(items(w._skipped_list), QStringList{"broken.wav"});
        QVERIFY(settled(w));
    }
};

// Supplies main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestScanWindow)
#include "test_scan_window.moc"
