// The program's way in and out, in-process: the version flag, the alert when
// libsndfile is missing, show_alert's child process, and run_app on an
// application object that already exists.
#include "app/tandrel_free.h"
#include "common/alert_statement.h"
#include "common/appmeta.h"
#include "osascript/statement.h"
#include "ui/ui.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <iostream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace {

const QString ALERT_MESSAGE =
    QStringLiteral("Audio backend unavailable.\n\n"
                   "This build requires libsndfile. Please reinstall or use the packaged app bundle.");

QString qstr(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const QString LABEL = qstr(appmeta::APP_LABEL);

// The statement around a message written as it must stand in the statement,
// escapes and all.
QString statement(const QString& title, const QString& in_statement)
{
    return qstr(alert_statement::HEAD) + title + qstr(alert_statement::MIDDLE) + in_statement
           + qstr(alert_statement::TAIL);
}

// A script runner that records its arguments (NUL-separated), its working
// folder and one inherited variable, after a pause that show_alert must sit
// out, and then fails: show_alert ignores its status.
class RecordingRunner {
public:
    RecordingRunner()
    {
        QFile script(path());
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\nsleep 0.1\n"
                     "printf '%s\\0' \"$@\" > \"$0.argv\"\n"
                     "printf '%s\\0' \"$(pwd)\" \"$TANDREL_ALERT_PROBE\" > \"$0.context\"\n"
                     "exit 7\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString path() const { return dir.filePath("osascript"); }
    bool ran() const { return QFile::exists(path() + ".argv"); }
    QStringList args() const { return read(".argv"); }
    QStringList context() const { return read(".context"); }

private:
    QStringList read(const char* suffix) const
    {
        QFile f(path() + suffix);
        if (!f.open(QIODevice::ReadOnly))
            return {QStringLiteral("<not recorded>")};
        QStringList words = QString::fromUtf8(f.readAll()).split(QChar(0));
        words.removeLast(); // after the last NUL
        return words;
    }

    QTemporaryDir dir;
};

// An argv that lives as long as the object.
class Argv {
public:
    explicit Argv(const QStringList& words)
    {
        for (const QString& w : words)
            storage.push_back(w.toStdString());
        for (std::string& s : storage)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage.size()); }
    char** argv() { return pointers.data(); }

private:
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

struct Outcome {
    int status;
    QString out;
};

// Runs the program on an engine without libsndfile, standard output caught.
Outcome run_without_libsndfile(const QStringList& words, const QString& runner)
{
    Argv args(words);
    std::ostringstream out;
    std::streambuf* saved = std::cout.rdbuf(out.rdbuf());
    int status = -1;
    try {
        status = tandrel_free::main(args.argc(), args.argv(), audio::EngineState{}, runner.toStdString());
    } catch (...) {
        std::cout.rdbuf(saved);
        throw;
    }
    std::cout.rdbuf(saved);
    return {status, QString::fromStdString(out.str())};
}

} // namespace

class TestEntry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Without libsndfile, whatever is not the flag ends in the alert, status 1.
    void version_flag_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<bool>("flag");

        QTest::newRow("--version") << QStringList({"app_free", "--version"}) << true;
        QTest::newRow("-V after other words") << QStringList({"app_free", "a", "b", "-V"}) << true;
        QTest::newRow("--version among others") << QStringList({"app_free", "x", "--version", "y"}) << true;
        QTest::newRow("both forms: printed once") << QStringList({"app_free", "-V", "--version"}) << true;
        QTest::newRow("the first word counts too") << QStringList({"-V"}) << true;
        QTest::newRow("no words but the path") << QStringList({"app_free"}) << false;
        QTest::newRow("--VERSION") << QStringList({"app_free", "--VERSION"}) << false;
        QTest::newRow("-v") << QStringList({"app_free", "-v"}) << false;
        QTest::newRow("--version=1") << QStringList({"app_free", "--version=1"}) << false;
        QTest::newRow("--versions") << QStringList({"app_free", "--versions"}) << false;
        QTest::newRow("-V inside a word") << QStringList({"app_free", "x-V", "-V "}) << false;
    }

    void version_flag()
    {
        QFETCH(QStringList, words);
        QFETCH(bool, flag);

        RecordingRunner runner;
        const Outcome outcome = run_without_libsndfile(words, runner.path());
        if (flag) {
            QCOMPARE(outcome.status, 0);
            QCOMPARE(outcome.out, LABEL + '\n');
            QVERIFY(!runner.ran());
        } else {
            QCOMPARE(outcome.status, 1);
            QCOMPARE(outcome.out, QString());
            QCOMPARE(runner.args(), QStringList({qstr(alert_statement::FLAG), statement(LABEL, ALERT_MESSAGE)}));
        }
    }

    // Only the message's double quotes are escaped; the runner gets exactly
    // two arguments, our environment and working folder, and is waited for.
    void show_alert_data()
    {
        // clang-format off
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("in_statement");

        QTest::newRow("plain") << LABEL << "Audio backend unavailable."
                               << "Audio backend unavailable.";
        QTest::newRow("double quotes") << "T" << "say \"hi\" now" << "say \\\"hi\\\" now";
        QTest::newRow("line feeds and a backslash kept")
            << "T" << "one\n\ntwo \\ three" << "one\n\ntwo \\ three";
        QTest::newRow("title passed unchanged") << "A {title} 'x'" << "m" << "m";
        QTest::newRow("UTF-8") << QString::fromUcs4(U"\U0001F4C2") << QStringLiteral(u"\u2026\u2014")
                      << QStringLiteral(u"\u2026\u2014");
        // clang-format on
    }

    void show_alert()
    {
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QString, in_statement);

        RecordingRunner runner;
        qputenv("TANDREL_ALERT_PROBE", "inherited");
        ui::show_alert(title.toStdString(), message.toStdString(), runner.path().toStdString());
        qunsetenv("TANDREL_ALERT_PROBE");

        const QString statement = ::statement(title, in_statement);
        QCOMPARE(runner.args(), QStringList({qstr(alert_statement::FLAG), statement}));
        QCOMPARE(runner.context(), QStringList({QDir::currentPath(), "inherited"}));

        // The stand-in reads back what show_alert wrote, when the caller keeps
        // to show_alert's rule (no backslash in the message).
        if (!message.contains('\\')) {
            const auto reading = osascript::read_statement(statement.toStdString());
            QVERIFY(reading.alert);
            QCOMPARE(QString::fromStdString(reading.alert->title), title);
            QCOMPARE(QString::fromStdString(reading.alert->message), message);
        }
    }

    void runner_that_cannot_start_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("missing") << "missing";
        QTest::newRow("not executable") << "plain file";
        QTest::newRow("a directory") << "directory";
    }

    // The failure leaves show_alert and main: no status of their own.
    void runner_that_cannot_start()
    {
        QFETCH(QString, what);
        QTemporaryDir dir;
        const QString runner = dir.filePath("osascript");
        if (what == "plain file") {
            QFile f(runner);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\nexit 0\n");
        } else if (what == "directory") {
            QVERIFY(QDir().mkpath(runner));
        }
        QVERIFY_THROWS_EXCEPTION(std::system_error, run_without_libsndfile({"app_free"}, runner));
        // The flag needs no runner.
        QCOMPARE(run_without_libsndfile({"app_free", "-V"}, runner).status, 0);
    }

    void run_app_data()
    {
        QTest::addColumn<bool>("close_window"); // or end the loop with status 3
        QTest::newRow("window closed") << true;
        QTest::newRow("loop ends with 3") << false;
    }

    // The test's own application object is reused and gets the window colour
    // and the style sheet; run_app returns once the loop has ended.
    void run_app()
    {
        QFETCH(bool, close_window);
        QCoreApplication* const app = QCoreApplication::instance();
        const QColor text_before = QApplication::palette().color(QPalette::WindowText);

        QString title;
        int width = 0;
        bool shown = false;
        QTimer::singleShot(0, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (qobject_cast<MainWindow*>(top) && top->isVisible()) {
                    shown = true;
                    title = top->windowTitle();
                    width = top->width();
                    if (close_window)
                        top->close();
                }
            }
            if (!close_window)
                QCoreApplication::exit(3);
        });
        int argc = 1;
        char name[] = "test_entry";
        char* argv[] = {name, nullptr};
        ui::run_app(argc, argv);

        QCOMPARE(QCoreApplication::instance(), app);
        QVERIFY(shown);
        QCOMPARE(title, QStringLiteral("Tandrel FREE"));
        QVERIFY(width >= 500);
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(QApplication::palette().color(group, QPalette::Window), QColor("#0a0a14"));
        QCOMPARE(QApplication::palette().color(QPalette::WindowText), text_before);
        QCOMPARE(qApp->styleSheet(), QString::fromUtf8(ui::STYLESHEET.data(), ui::STYLESHEET.size()));
        // The window went with run_app.
        for (QWidget* top : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<MainWindow*>(top));
    }
};

QTEST_MAIN(TestEntry)
#include "test_entry.moc"
