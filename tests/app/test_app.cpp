// The real app_free and osascript, started as a user would: the version
// flag, the start without libsndfile, the window on an X server, and where
// the programs and the installed bundle look for their libraries.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "common/alert_statement.h"
#include "common/appmeta.h"
#include "support/output_fields.h"
#include "support/own_home.h"

#include <sys/utsname.h>

namespace {

const QString LABEL = QString::fromUtf8(appmeta::APP_LABEL.data(), appmeta::APP_LABEL.size()) + '\n';
const QString STATEMENT = QString::fromStdString(alert_statement::build(
    appmeta::APP_LABEL, "Audio backend unavailable.\n\n"
                        "This build requires libsndfile. Please reinstall or use the packaged app bundle."));

QString bundle(const char* name)
{
    return qEnvironmentVariable("TANDREL_BUNDLE_DIR") + '/' + name;
}

bool write_script(const QString& path, const QByteArray& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return false;
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program in the working folder and environment set on p.
Run run(QProcess& p, const QString& program, const QStringList& args, int limit_ms = 60000)
{
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(limit_ms)) {
        p.kill();
        p.waitForFinished();
        r.err = "did not end in time";
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

Run run(const QString& program, const QStringList& args, int limit_ms = 60000)
{
    QProcess p;
    return run(p, program, args, limit_ms);
}

// The unshare arguments that give a private mount namespace here, if any.
QStringList mount_namespace()
{
    for (const QStringList& form : {QStringList{"--mount"}, QStringList{"--map-root-user", "--mount"}})
        if (run("unshare", form + QStringList{"true"}, 10000).status == 0)
            return form;
    return {};
}

// The helper scripts beside this file.
QString helper(const char* name)
{
    return QStringLiteral(TANDREL_TEST_SOURCE_DIR "/") + name;
}

// The bundle as `cmake --install` lays it out under prefix.
bool install_bundle(const QString& prefix, QByteArray& report)
{
    const Run r = run(TANDREL_CMAKE, {"--install", TANDREL_TEST_BINARY_DIR, "--prefix", prefix});
    report = r.out + r.err;
    return r.status == 0;
}

QString machine()
{
    utsname u{};
    return ::uname(&u) == 0 ? QString::fromUtf8(u.machine) : QString();
}

// The lines of a file; none when it is missing.
QStringList lines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

bool is_elf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly)
           && f.read(4)
                  == "\x7f"
                     "ELF";
}

// The linked programs and loadable libraries under dir, build steps' own
// files (CMakeFiles) left out.
QStringList elf_files(const QString& dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (!path.contains("/CMakeFiles/") && (info.isExecutable() || info.suffix() == "so") && is_elf(path))
            files << path;
    }
    return files;
}

// The entries of the file's run paths (DT_RPATH and DT_RUNPATH), as
// readelf shows them; false when readelf fails.
bool run_path_entries(const QString& file, QStringList& entries)
{
    const Run r = run("readelf", {"-d", "-W", file});
    if (r.status != 0)
        return false;
    const QRegularExpression tag(QStringLiteral(R"(Library (?:rpath|runpath): \[(.*)\]$)"),
                                 QRegularExpression::MultilineOption);
    for (auto m = tag.globalMatch(QString::fromUtf8(r.out)); m.hasNext();)
        entries << m.next().captured(1).split(':');
    return true;
}

// Whether the loader takes the entry the same wherever the program is
// started from: an absolute folder, or one under the program's own.
bool anchored(const QString& entry)
{
    for (const QString& origin : {QStringLiteral("$ORIGIN"), QStringLiteral("${ORIGIN}")})
        if (entry == origin || entry.startsWith(origin + '/'))
            return true;
    return entry.startsWith('/');
}

} // namespace

class TestApp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void version_flag_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("--version") << QStringList({"--version"});
        QTest::newRow("-V after other words") << QStringList({"a", "b", "-V"});
        QTest::newRow("both forms, printed once") << QStringList({"--version", "-V"});
    }

    void version_flag()
    {
        QFETCH(QStringList, args);
        const Run r = run(bundle("app_free"), args);
        QCOMPARE(r.status, 0);
        QCOMPARE(QString::fromUtf8(r.out), LABEL);
    }

    // A version line that cannot be written fails the way command-line tools
    // fail: status 1 and a reason on standard error.
    void version_flag_unwritable_data()
    {
        QTest::addColumn<QString>("redirect"); // of standard output, as sh spells it
        QTest::addColumn<int>("status");
        QTest::newRow("to a full device") << "> /dev/full" << 1;
        QTest::newRow("closed") << ">&-" << 1;
        QTest::newRow("to a file") << "> \"$1\"" << 0;
    }

    void version_flag_unwritable()
    {
        QFETCH(QString, redirect);
        QFETCH(int, status);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath("out.txt");
        const Run r = run("sh", {"-c", "exec \"$0\" --version " + redirect, bundle("app_free"), out});
        QCOMPARE(r.status, status);
        if (status == 0) {
            QFile f(out);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(f.readAll()), LABEL);
            QCOMPARE(r.err, QByteArray());
        } else {
            QVERIFY2(r.err.startsWith("app_free: ") && r.err.endsWith('\n') && r.err.count('\n') == 1, r.err);
        }
    }

    // The program copied into a folder of its own, beside a recording
    // runner (or none), on a system whose libsndfile is hidden.
    void without_libsndfile_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("argv0");
        QTest::addColumn<bool>("runner");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<bool>("alert");

        QTest::newRow("the alert, then status 1") << QStringList() << "" << true << 1 << "" << true;
        QTest::newRow("the flag wins") << QStringList({"--version"}) << "" << true << 0 << LABEL << false;
        // The program's own path takes the place of the caller's first word.
        QTest::newRow("a first word of -V is not the flag") << QStringList() << "-V" << true << 1 << "" << true;
        QTest::newRow("no runner: a report and status 1") << QStringList() << "" << false << 1 << "" << false;
    }

    void without_libsndfile()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, argv0);
        QFETCH(bool, runner);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(bool, alert);

        const QStringList unshare = mount_namespace();
        if (unshare.isEmpty())
            QSKIP("no mount namespace can be made here to hide libsndfile");

        QTemporaryDir dir;
        const QString app = dir.filePath("app_free");
        const QString record = dir.filePath("alert.args");
        QVERIFY(QFile::copy(bundle("app_free"), app));
        if (runner)
            QVERIFY(write_script(dir.filePath("osascript"),
                                 "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record.toUtf8() + "'\n"));
        QVERIFY(write_script(dir.filePath("empty"), ""));

        const QStringList start =
            argv0.isEmpty() ? QStringList{app} : QStringList{"bash", "-c", "exec -a \"$0\" \"$@\"", argv0, app};
        const Run r = run("unshare", unshare + QStringList{"sh", helper("hide_libsndfile.sh"), dir.filePath("empty")}
                                         + start + args);
        QCOMPARE(r.status, status);
        QCOMPARE(QString::fromUtf8(r.out), out);
        QFile recorded(record);
        QCOMPARE(recorded.exists(), alert);
        if (alert) {
            QVERIFY(recorded.open(QIODevice::ReadOnly));
            QCOMPARE(recorded.readAll(), QByteArray("-e", 3) + STATEMENT.toUtf8() + QByteArray(1, 0));
        }
        if (!runner) {
            QVERIFY2(r.err.startsWith("app_free: ") && r.err.contains("osascript"), r.err.constData());
        }
    }

    // A library named as the program looks for libsndfile, planted in the
    // folder the program is started from, is never loaded; the installed
    // bundle still loads the private copy in its own lib/ folder.
    void planted_library_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("private_copy");
        QTest::newRow("build tree: the planted copies stay unloaded") << false << false;
        QTest::newRow("installed bundle: the planted copies stay unloaded") << true << false;
        QTest::newRow("installed bundle: only its private copy in lib/ loads") << true << true;
    }

    void planted_library()
    {
        QFETCH(bool, installed);
        QFETCH(bool, private_copy);

        QTemporaryDir dir;
        const QString work = dir.filePath("work");
        QVERIFY(QDir().mkpath(work));
        for (const char* name : {"libsndfile.so.1", "libsndfile.so"})
            QVERIFY(QFile::copy(PLANTED_LIBRARY, work + '/' + name));

        QString app = bundle("app_free");
        QStringList expected;
        if (installed) {
            const QString prefix = dir.filePath("bundle");
            QByteArray report;
            QVERIFY2(install_bundle(prefix, report), report.constData());
            app = prefix + "/app_free";
            if (private_copy) {
                const QString copy = prefix + "/lib/libsndfile_" + machine() + ".so";
                QVERIFY(QDir().mkpath(prefix + "/lib"));
                QVERIFY(QFile::copy(PLANTED_LIBRARY, copy));
                expected << QFileInfo(copy).canonicalFilePath();
            }
        }

        const QString record = dir.filePath("loaded");
        QProcess p;
        p.setWorkingDirectory(work);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A search path of the caller's own is not the program's to mend.
        env.remove("LD_LIBRARY_PATH");
        env.insert("TANDREL_PLANTED_RECORD", record);
        p.setProcessEnvironment(env);
        const Run r = run(p, app, {"--version"});
        QCOMPARE(r.status, 0);
        QCOMPARE(QString::fromUtf8(r.out), LABEL);
        const QStringList loaded = lines(record);
        QStringList canonical;
        for (const QString& path : loaded)
            canonical << QFileInfo(path).canonicalFilePath();
        QVERIFY2(canonical == expected, qPrintable("loaded: " + loaded.join(", ")));
    }

    // No program or library of the build tree, and no program of the
    // installed bundle, has a run path entry that the loader reads relative
    // to the working folder (an empty one among them).
    void run_paths_anchored()
    {
        QTemporaryDir dir;
        QByteArray report;
        QVERIFY2(install_bundle(dir.path(), report), report.constData());
        const QStringList files = elf_files(TANDREL_TEST_BINARY_DIR) + elf_files(dir.path());
        for (const QString& program : {bundle("app_free"), bundle("osascript"), QCoreApplication::applicationFilePath(),
                                       dir.filePath("app_free"), dir.filePath("osascript")})
            QVERIFY2(files.contains(program), qPrintable(program));
        for (const QString& file : files) {
            QStringList entries;
            QVERIFY2(run_path_entries(file, entries), qPrintable(file));
            for (const QString& entry : entries)
                QVERIFY2(anchored(entry), qPrintable(file + ": run path entry \"" + entry + '"'));
        }
    }

    // Started as a user would, with words that are not the version flag and a
    // Qt option that overrides the platform of the environment (offscreen):
    // the window only shows on the X server when the whole command line
    // reached Qt. Closing it ends the program with status 0, and it leaves
    // no settings file in a home of its own.
    void window_on_x()
    {
        const support::OwnHome home;
        QProcess p;
        p.setProcessEnvironment(home.environment());
        const Run r =
            run(p, "xvfb-run",
                {"-a", "-s", "-screen 0 1024x768x24", "sh", helper("in_x.sh"), "close", helper("x11_close_window.py"),
                 bundle("app_free"), "-platform", "xcb", "--VERSION", "-v", "--version=1", "--versions"});
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(support::field(r.out, "name"), QStringLiteral("Tandrel FREE"));
        QVERIFY2(support::field(r.out, "width").toInt() >= 500, r.out.constData());
        QCOMPARE(support::field(r.out, "status"), QStringLiteral("0"));
        QCOMPARE(home.settings_files(), QStringList());
    }

    // The stand-in shows the start-up alert and ends with 0 once its default
    // button is pressed with Return.
    void alert_on_x()
    {
        const Run r = run("xvfb-run", {"-a", "-s", "-screen 0 1024x768x24", "sh", helper("in_x.sh"), "return",
                                       helper("x11_close_window.py"), "env", "QT_QPA_PLATFORM=xcb", bundle("osascript"),
                                       "-e", STATEMENT});
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY2(!support::field(r.out, "width").isEmpty(), r.out.constData());
        QCOMPARE(support::field(r.out, "status"), QStringLiteral("0"));
    }
};

QTEST_MAIN(TestApp)
#include "test_app.moc"
