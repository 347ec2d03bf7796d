// The real app_free on an X server, closed while its scan waits on the real
// ffmpeg: the program ends at once with status 0, without Qt's abort over a
// running thread, and leaves no decoder behind, nor a settings file of the
// file dialog it was started from.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/output_fields.h"
#include "support/own_home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestAppScan : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void close_mid_scan()
    {
        const support::OwnHome home;
        QTemporaryDir dir;
        QVERIFY(home.path() != QString() && dir.isValid());
        // ffmpeg reads the list and then waits to open the FIFO it names,
        // as on a share that does not answer. The scan itself passes over
        // the FIFO: its extension is not an audio one.
        const QString fifo = dir.filePath("hold.raw");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QFile list(dir.filePath("hang.mp3"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("ffconcat version 1.0\nfile hold.raw\n");
        list.close();

        // Qt's file dialog would keep its settings under the private home.
        QProcessEnvironment env = home.environment();
        env.insert("QT_QPA_PLATFORM", "xcb");

        QProcess p;
        p.setProcessEnvironment(env);
        const QString source = QStringLiteral(TANDREL_TEST_SOURCE_DIR);
        p.start("xvfb-run", {"-a", "-s", "-screen 0 1024x768x24", "sh", source + "/close_mid_scan.sh",
                             source + "/x11_close_window.py", dir.path(), "hang.mp3",
                             qEnvironmentVariable("TANDREL_BUNDLE_DIR") + "/app_free"});
        const bool ended = p.waitForFinished(90000);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        // Lets go of a decoder that a failure left waiting on the FIFO.
        if (const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK); fd >= 0)
            ::close(fd);

        QVERIFY(ended);
        const QByteArray out = p.readAllStandardOutput();
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(support::field(out, "decoder").toInt() > 0, out.constData());
        QCOMPARE(support::field(out, "parent"), support::field(out, "program"));
        QCOMPARE(support::field(out, "status"), QStringLiteral("0"));
        QCOMPARE(support::field(out, "left", QStringLiteral("(none)")), QString());
        QVERIFY2(!err.contains("QThread"), err.constData());
        const QDir own(home.path());
        for (const QString& folder : {own.filePath("xdg_config_home"), own.filePath(".config")})
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                     QStringList());
    }
};

QTEST_MAIN(TestAppScan)
#include "test_app_scan.moc"
