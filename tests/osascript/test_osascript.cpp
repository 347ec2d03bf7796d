// The stand-in script runner: the one statement form it reads, the alert box
// it shows, and its refusal of anything else.
#include "common/alert_statement.h"
#include "common/appmeta.h"
#include "osascript/alert_box.h"
#include "osascript/statement.h"

#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

using Args = std::vector<std::string>;
// Declared outside the anonymous namespace because the macro specialises a Qt template; it lets
// the args column of read_arguments_data() hold a vector of strings.
Q_DECLARE_METATYPE(Args)

namespace {

// Kept as a std::string so that the rows below can join it to a plain literal with +.
const std::string TAIL(alert_statement::TAIL);
const std::string LABEL(appmeta::APP_LABEL);

// The statement around a message written as it stands in the statement,
// escapes and all.
std::string statement(const std::string& title, const std::string& raw_message)
{
    // Nothing is escaped here, so a row has to pass the backslashes that the statement itself
    // should contain.
    return std::string(alert_statement::HEAD) + title + std::string(alert_statement::MIDDLE) + raw_message + TAIL;
}

} // namespace

// Qt Test runs each slot whose name ends in _data first, then the slot of the same name without
// the suffix once per row. The parser and the box are called in this process; only
// refuses_other_input() starts the program.
class TestOsascript : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void read_statement_data()
    {
        // clang-format off
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("understood");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");

        auto good = [](const char* name, const std::string& input, const char* title, const char* message) {
            QTest::newRow(name) << QString::fromStdString(input) << true << title << message;
        };
        // The empty title and message only fill the columns, as read_statement() does not compare
        // them for a refused input.
        auto bad = [](const char* name, const std::string& input) {
            QTest::newRow(name) << QString::fromStdString(input) << false << "" << "";
        };

        // The line feeds are real characters inside the quotes and are accepted as they stand,
        // unlike the backslash and n of "an unknown escape" below.
        good("the start-up alert",
             statement(LABEL, "Audio backend unavailable.\n\nThis build requires libsndfile."),
             LABEL.c_str(), "Audio backend unavailable.\n\nThis build requires libsndfile.");
        // Past the C++ escapes the statement holds say \"hi\", and the reader must give back say
        // "hi".
        good("escaped double quotes", statement("T", "say \\\"hi\\\""), "T", "say \"hi\"");
        good("escaped backslash", statement("T", "a\\\\b"), "T", "a\\b");
        good("empty title and message", statement("", ""), "", "");
        // The message imitates the statement's own ending, so its end has to be found by skipping
        // escaped quotes, not by searching for the button words.
        good("keywords inside the message", statement("T", "x\\\" buttons {\\\"OK\\\"}"), "T",
             "x\" buttons {\"OK\"}");

        bad("empty", "");
        bad("another command", "display dialog \"T\" message \"M" + TAIL);
        bad("a leading blank", " " + statement("T", "M"));
        bad("title never closed", "display alert \"T");
        bad("no message keyword", "display alert \"T\" messages \"M" + TAIL);
        bad("message never closed", "display alert \"T\" message \"M");
        // The last quote belongs to the escape, which leaves the message still open at the end of
        // the input.
        bad("message ends in an escaped quote", "display alert \"T\" message \"M\\\"");
        bad("an unknown escape", statement("T", "a\\nb"));
        bad("another button", "display alert \"T\" message \"M\" buttons {\"Cancel\"} default button \"Cancel\"");
        bad("no default button", "display alert \"T\" message \"M\" buttons {\"OK\"}");
        bad("text after the statement", statement("T", "M") + " giving up after 5");
        bad("a line feed after the statement", statement("T", "M") + "\n");
        // The quote after a closes the message, so b stands where the button words should begin.
        bad("an unescaped quote in the message", statement("T", "a\"b"));
        // clang-format on
    }

    void read_statement()
    {
        QFETCH(QString, input);
        QFETCH(bool, understood);
        QFETCH(QString, title);
        QFETCH(QString, message);

        const osascript::Reading reading = osascript::read_statement(input.toStdString());
        // QCOMPARE leaves the function on a mismatch, so the alert is dereferenced below only when
        // it holds a value.
        QCOMPARE(reading.alert.has_value(), understood);
        if (understood) {
            QCOMPARE(QString::fromStdString(reading.alert->title), title);
            QCOMPARE(QString::fromStdString(reading.alert->message), message);
        } else {
            QVERIFY(!reading.error.empty());
            // A reason without line feeds fits the single line of standard error that
            // refuses_other_input() expects.
            QVERIFY(reading.error.find('\n') == std::string::npos);
        }
    }

    void read_arguments_data()
    {
        QTest::addColumn<Args>("args");
        QTest::addColumn<bool>("understood");

        // The statement is valid in every row that has one, so a refusal can come only from the
        // flag or the number of arguments.
        const std::string good = statement("T", "M");
        QTest::newRow("-e and the statement") << Args{"-e", good} << true;
        QTest::newRow("nothing") << Args{} << false;
        QTest::newRow("-e alone") << Args{"-e"} << false;
        QTest::newRow("the statement alone") << Args{good} << false;
        QTest::newRow("another flag") << Args{"-x", good} << false;
        QTest::newRow("a third argument") << Args{"-e", good, "extra"} << false;
        QTest::newRow("two statements") << Args{"-e", good, "-e", good} << false;
    }

    void read_arguments()
    {
        QFETCH(Args, args);
        QFETCH(bool, understood);
        QCOMPARE(osascript::read_arguments(args).alert.has_value(), understood);
    }

    void alert_box()
    {
        const auto box = osascript::make_alert_box({LABEL, "one\n\n<b>two</b> \"three\""});
        QCOMPARE(box->text(), QString::fromStdString(LABEL));
        QCOMPARE(box->informativeText(), QStringLiteral("one\n\n<b>two</b> \"three\""));
        // The getters above return the strings as they were set in either format; this check is
        // what shows that <b> appears as typed and is not rendered.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        // Checked before first() is called, which must not be used on an empty list.
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->buttons().first()->text(), QStringLiteral("OK"));
        QCOMPARE(box->defaultButton(), box->buttons().first());
    }

    // The program itself: one line on standard error and status 2, no window.
    void refuses_other_input_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no arguments") << QStringList();
        QTest::newRow("a bad statement") << QStringList({"-e", "display dialog \"x\""});
        QTest::newRow("a Qt option") << QStringList({"-platform", "offscreen"});
    }

    void refuses_other_input()
    {
        QFETCH(QStringList, args);
        QProcess runner;
        runner.start(qEnvironmentVariable("TANDREL_BUNDLE_DIR") + "/osascript", args);
        // Also fails when the program could not be started, or when it opened a window and sat
        // waiting for a click.
        QVERIFY(runner.waitForFinished(30000));
        // Comes before the exit code, which means something only after a normal exit.
        QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
        QCOMPARE(runner.exitCode(), 2);
        const QByteArray err = runner.readAllStandardError();
        // The three conditions together allow exactly one line, ended by its line feed.
        QVERIFY2(err.startsWith("osascript: ") && err.endsWith('\n') && err.count('\n') == 1, err.constData());
        QVERIFY(runner.readAllStandardOutput().isEmpty());
    }
};

// With Qt Widgets this macro creates the QApplication that alert_box() needs before any widget can
// be made.
QTEST_MAIN(TestOsascript)
#include "test_osascript.moc"
