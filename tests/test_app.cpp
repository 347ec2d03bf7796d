// The real app_free and osascript, started as a user would: the version
// flag, the start without libsndfile, and the window on an X server.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString LABEL = QStringLiteral("Tandrel FREE 1.1.1\n");
const QString STATEMENT = QStringLiteral(
    "display alert \"Tandrel FREE 1.1.1\" message \"Audio backend unavailable.\n\n"
    "This build requires libsndfile. Please reinstall or use the packaged app bundle.\" "
    "buttons {\"OK\"} default button \"OK\"");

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

Run run(const QString& program, const QStringList& args, int limit_ms = 60000)
{
    QProcess p;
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

// In: name=value lines.
QString field(const QByteArray& out, const QString& name)
{
    const auto m = QRegularExpression("^" + name + "=(.*)$", QRegularExpression::MultilineOption)
                       .match(QString::fromUtf8(out));
    return m.hasMatch() ? m.captured(1) : QString();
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
        QTest::newRow("a first word of -V is not the flag")
            << QStringList() << "-V" << true << 1 << "" << true;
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

        const QStringList start = argv0.isEmpty()
                                      ? QStringList{app}
                                      : QStringList{"bash", "-c", "exec -a \"$0\" \"$@\"", argv0, app};
        const Run r = run("unshare", unshare + QStringList{"sh", helper("hide_libsndfile.sh"),
                                                            dir.filePath("empty")} + start + args);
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

    // Started as a user would, with words that are not the version flag and a
    // Qt option that overrides the platform of the environment (offscreen):
    // the window only shows on the X server when the whole command line
    // reached Qt. Closing it ends the program with status 0, and it leaves
    // no settings file in a home of its own.
    void window_on_x()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString config = home.filePath("config");
        const Run r = run("xvfb-run", {"-a", "-s", "-screen 0 1024x768x24", "sh", helper("in_x.sh"), "close",
                                       helper("x11_close_window.py"), "env", "HOME=" + home.path(),
                                       "XDG_CONFIG_HOME=" + config, bundle("app_free"), "-platform", "xcb",
                                       "--VERSION", "-v", "--version=1", "--versions"});
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(field(r.out, "name"), QStringLiteral("Tandrel FREE"));
        QVERIFY2(field(r.out, "width").toInt() >= 500, r.out.constData());
        QCOMPARE(field(r.out, "status"), QStringLiteral("0"));
        for (const QString& folder : {config, home.filePath(".config")})
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                     QStringList());
    }

    // The stand-in shows the start-up alert and ends with 0 once its default
    // button is pressed with Return.
    void alert_on_x()
    {
        const Run r = run("xvfb-run", {"-a", "-s", "-screen 0 1024x768x24", "sh", helper("in_x.sh"), "return",
                                       helper("x11_close_window.py"), "env", "QT_QPA_PLATFORM=xcb",
                                       bundle("osascript"), "-e", STATEMENT});
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY2(!field(r.out, "width").isEmpty(), r.out.constData());
        QCOMPARE(field(r.out, "status"), QStringLiteral("0"));
    }
};

QTEST_MAIN(TestApp)
#include "test_app.moc"
