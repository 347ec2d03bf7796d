// The update check's real client against a local HTTPS stand-in for the
// feed (feed_server.py): statuses, redirects, certificates, time-outs and the
// request as the server sees it.
#include "common/appmeta.h"
#include "update/feed_client.h"
#include "update/update_checker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Short, so that each stall case of `checks` ends within about two seconds;
// the stand-in stalls for five or more.
constexpr auto TEST_TIME_OUT = 1000ms;

// The checker as the program runs it, asking a server of the test's own.
class TestChecker : public UpdateChecker {
public:
    explicit TestChecker(ui::update::Request request) : _request(std::move(request)) {}

protected:
    ui::update::Request feed_request() const override { return _request; }

private:
    ui::update::Request _request;
};

// Sets an environment variable for one scope, then puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : _name(name), _was_set(qEnvironmentVariableIsSet(name)), _old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (_was_set)
            qputenv(_name, _old);
        else
            qunsetenv(_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* _name;
    bool _was_set;
    QByteArray _old;
};

// Only to read what the production checker asks for.
class ProductionChecker : public UpdateChecker {
public:
    using UpdateChecker::feed_request;
};

} // namespace

class TestUpdateClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void production_request();
    void checks_data();
    void checks();
    void request_headers_data();
    void request_headers();
    void proxy_from_environment();
    void single_waits();
    void nothing_on_standard_error();
    void host_look_up_data();
    void host_look_up();
    void system_look_up();

private:
    QString with_ports(QString text) const;
    ui::update::Request request(const QString& server, const QString& path, const QString& ca) const;
    static QList<QList<QVariant>> notices(const ui::update::Request& request);

    QTemporaryDir _dir;
    QProcess _server;
    QJsonObject _ports;
};

void TestUpdateClient::initTestCase()
{
    ui::update::global_init();
    // The stand-in is local, whatever proxy the environment names.
    qputenv("no_proxy", "127.0.0.1");
    qputenv("NO_PROXY", "127.0.0.1");

    QVERIFY(_dir.isValid());
    _server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The version its /current feed names: ours.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FEED_OWN_VERSION", QString::fromUtf8(appmeta::VERSION.data(), appmeta::VERSION.size()));
    _server.setProcessEnvironment(env);
    // Its slow servers, on each side of the 5-second wait.
    _server.start(FEED_SERVER_PYTHON, {FEED_SERVER_SCRIPT, _dir.path(), "4.5", "5.5"});
    QVERIFY2(_server.waitForStarted(), qPrintable(_server.errorString()));
    while (!_server.canReadLine())
        QVERIFY2(_server.waitForReadyRead(30000), "the feed stand-in did not start");
    _ports = QJsonDocument::fromJson(_server.readLine()).object();
    QVERIFY(_ports.contains("main"));
}

void TestUpdateClient::cleanupTestCase()
{
    _server.closeWriteChannel(); // it ends when its standard input closes
    if (!_server.waitForFinished(5000))
        _server.kill();
}

QString TestUpdateClient::with_ports(QString text) const
{
    for (const char* server : {"http", "main", "proxy"})
        text.replace(QString("{%1}").arg(server), QString::number(_ports[server].toInt()));
    return text;
}

ui::update::Request TestUpdateClient::request(const QString& server, const QString& path, const QString& ca) const
{
    QString p = with_ports(path);
    p.replace("{token}", QUuid::createUuid().toString(QUuid::WithoutBraces));
    ui::update::Request r;
    r.url = QString("https://127.0.0.1:%1%2").arg(_ports[server].toInt()).arg(p).toStdString();
    if (!ca.isEmpty())
        r.ca_file = _dir.filePath(ca + ".pem").toStdString();
    r.time_out = TEST_TIME_OUT;
    return r;
}

// Runs one check to its end and returns what it emitted.
QList<QList<QVariant>> TestUpdateClient::notices(const ui::update::Request& request)
{
    TestChecker checker(request);
    QSignalSpy spy(&checker, &UpdateChecker::update_available);
    checker.start();
    if (!checker.wait(30000))
        qFatal("the check did not end");
    return spy;
}

void TestUpdateClient::production_request()
{
    const ui::update::Request r = ProductionChecker().feed_request();
    QCOMPARE(r.url, std::string(appmeta::UPDATE_URL));
    QVERIFY(r.ca_file.empty()); // the system's trusted certificates
    QCOMPARE(r.time_out, 5000ms);
    QVERIFY(r.resolve);
}

void TestUpdateClient::checks_data()
{
    // clang-format off
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("ca"); // file of trusted certificates; empty: the system's
    QTest::addColumn<bool>("notice");

    QTest::newRow("newer version") << "main" << "/notice" << "ca" << true;
    QTest::newRow("our own version") << "main" << "/current" << "ca" << false;
    // Their bodies announce a notice: only the status may stop it.
    QTest::newRow("404") << "main" << "/status/404" << "ca" << false;
    QTest::newRow("500") << "main" << "/status/500" << "ca" << false;
    QTest::newRow("302 without Location") << "main" << "/status/302" << "ca" << false;
    for (const char* code : {"301", "302", "303", "307"})
        QTest::addRow("%s followed", code) << "main" << QString("/redirect/%1?to=/notice").arg(code) << "ca" << true;
    QTest::newRow("308 not followed") << "main" << "/redirect/308?to=/notice" << "ca" << false;
    QTest::newRow("relative Location") << "main" << "/redirect/302?to=../notice" << "ca" << true;
    QTest::newRow("absolute https Location")
        << "main" << "/redirect/307?to=https://127.0.0.1:{main}/notice" << "ca" << true;
    // The http server answers with the notice too: only the scheme stops it.
    QTest::newRow("redirect to http")
        << "main" << "/redirect/302?to=http://127.0.0.1:{http}/notice" << "ca" << false;
    QTest::newRow("ten different addresses") << "main" << "/chain/10" << "ca" << true;
    QTest::newRow("an eleventh address") << "main" << "/chain/11" << "ca" << false;
    QTest::newRow("four redirects to one address") << "main" << "/loop/{token}/5" << "ca" << true;
    QTest::newRow("a fifth redirect to it") << "main" << "/loop/{token}/6" << "ca" << false;

    QTest::newRow("our CA unknown to the system") << "main" << "/notice" << "" << false;
    QTest::newRow("self-signed, system's certificates") << "self_signed" << "/notice" << "" << false;
    QTest::newRow("self-signed, another CA trusted") << "self_signed" << "/notice" << "ca" << false;
    QTest::newRow("self-signed, itself trusted") << "self_signed" << "/notice" << "self" << true;
    QTest::newRow("certificate for another host name") << "wrong_name" << "/notice" << "ca" << false;

    // Each stall outlasts the time-out and ends with the notice, which a
    // client that waited would show.
    QTest::newRow("stall in the handshake") << "slow_handshake_5.5" << "/notice" << "ca" << false;
    QTest::newRow("stall before the answer") << "main" << "/stall/head/5" << "ca" << false;
    QTest::newRow("stall within the body") << "main" << "/stall/body/5" << "ca" << false;
    QTest::newRow("slow, but no single wait too long") << "main" << "/trickle/6/0.4" << "ca" << true;
    // No header line is whole before three time-outs have passed, but a byte
    // comes every 0.3 of one.
    QTest::newRow("a header line a byte at a time") << "main" << "/drip/10/0.3" << "ca" << true;
    QTest::newRow("body ends early") << "main" << "/short" << "ca" << false;
    // clang-format on
}

void TestUpdateClient::checks()
{
    QFETCH(QString, server);
    QFETCH(QString, path);
    QFETCH(QString, ca);
    QFETCH(bool, notice);

    const auto emitted = notices(request(server, path, ca));
    QCOMPARE(emitted.count(), notice ? 1 : 0);
    if (notice) {
        QCOMPARE(emitted[0][0].toString(), QString("9.0.0"));
        QCOMPARE(emitted[0][1].toString(), QString("https://dl.example/tf"));
    }
}

void TestUpdateClient::request_headers_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("first request") << "/headers";
    QTest::newRow("after a redirect") << "/redirect/303?to=/headers";
}

void TestUpdateClient::request_headers()
{
    QFETCH(QString, path);
    ui::update::Client client;
    QVERIFY(client.ready());
    const auto body = client.get(request("main", path, "ca"));
    QVERIFY(body.has_value());

    QStringList lines = QString::fromStdString(*body).split('\n');
    QCOMPARE(lines.takeFirst(), QString("GET /headers HTTP/1.1"));
    lines.sort();
    QStringList expected{
        QString("Host: 127.0.0.1:%1").arg(_ports["main"].toInt()),
        "User-Agent: TandrelFREE/" + QString::fromUtf8(appmeta::VERSION.data(), appmeta::VERSION.size()),
        "Accept-Encoding: identity",
        "Connection: close",
    };
    expected.sort();
    QCOMPARE(lines, expected);
}

void TestUpdateClient::proxy_from_environment()
{
    // Only the proxy knows feed.test: a notice proves the way through it.
    struct ProxyVariable {
        explicit ProxyVariable(int port) { qputenv("https_proxy", "http://127.0.0.1:" + QByteArray::number(port)); }
        ~ProxyVariable() { qunsetenv("https_proxy"); }
    } proxy(_ports["proxy"].toInt());
    ui::update::Request r = request("main", "/notice", "ca");
    r.url = QString("https://feed.test:%1/notice").arg(_ports["main"].toInt()).toStdString();
    QCOMPARE(notices(r).count(), 1);
}

void TestUpdateClient::single_waits()
{
    // The program's own limit, on each side of it: a wait half a second
    // longer ends the check, one half a second shorter does not. The cases
    // run side by side, so that the whole takes one wait.
    struct Case {
        const char* name;
        QString server;
        QString path;
        QString host; // reached through the stand-in proxy; empty: 127.0.0.1 directly
        bool notice;
    };
    const QList<Case> cases{
        {"4.5 s before the answer", "main", "/stall/head/4.5", "", true},
        {"5.5 s before the answer", "main", "/stall/head/5.5", "", false},
        {"4.5 s within the body", "main", "/stall/body/4.5", "", true},
        {"5.5 s within the body", "main", "/stall/body/5.5", "", false},
        {"4.5 s before the handshake", "slow_handshake_4.5", "/notice", "", true},
        {"5.5 s before the handshake", "slow_handshake_5.5", "/notice", "", false},
        {"4.5 s before the proxy's answer", "main", "/notice", "slow-4500.feed.test", true},
        {"5.5 s before the proxy's answer", "main", "/notice", "slow-5500.feed.test", false},
    };

    // 127.0.0.1 stays direct (no_proxy).
    qputenv("https_proxy", "http://127.0.0.1:" + QByteArray::number(_ports["proxy"].toInt()));
    std::vector<std::unique_ptr<TestChecker>> checkers;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const Case& c : cases) {
        ui::update::Request r = request(c.server, c.path, "ca");
        if (!c.host.isEmpty())
            r.url = QString("https://%1:%2%3").arg(c.host).arg(_ports[c.server].toInt()).arg(c.path).toStdString();
        r.time_out = ui::update::Request{}.time_out;
        checkers.push_back(std::make_unique<TestChecker>(r));
        spies.push_back(std::make_unique<QSignalSpy>(checkers.back().get(), &UpdateChecker::update_available));
    }
    for (auto& checker : checkers)
        checker->start();
    for (auto& checker : checkers) {
        if (!checker->wait(30000))
            qFatal("the check did not end");
    }
    qunsetenv("https_proxy");

    QStringList wrong;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        if (spies[i]->count() != (cases[i].notice ? 1 : 0))
            wrong << cases[i].name;
    }
    QVERIFY2(wrong.isEmpty(), qPrintable("wrong outcome: " + wrong.join(", ")));
}

void TestUpdateClient::nothing_on_standard_error()
{
    // The client asks curl for verbose reports to see each piece of data
    // arrive; none of them may reach the user, in success or failure.
    const QString log = _dir.filePath("stderr.log");
    const int saved = dup(STDERR_FILENO);
    QVERIFY(saved >= 0);
    const int file = open(QFile::encodeName(log).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(file >= 0);
    std::fflush(stderr);
    dup2(file, STDERR_FILENO);
    close(file);
    const auto told = notices(request("main", "/redirect/302?to=/notice", "ca")).count()
                      + notices(request("self_signed", "/notice", "ca")).count()
                      + notices(request("main", "/status/404", "ca")).count();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    QCOMPARE(told, 1);
    QFile written(log);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray());
}

void TestUpdateClient::host_look_up_data()
{
    // clang-format off
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("https_proxy");
    QTest::addColumn<QString>("no_proxy");
    QTest::addColumn<QStringList>("looked_up"); // names the check asked for, in order
    QTest::addColumn<bool>("notice");

    // The stand-in proxy refuses every name but feed.test, so a notice for
    // another name shows that the check went there directly.
    const QString proxy = "http://127.0.0.1:{proxy}";
    QTest::newRow("an answer later than the time-out")
        << "https://late.feed.test:{main}/notice" << proxy << "late.feed.test"
        << QStringList{"late.feed.test"} << true;
    QTest::newRow("a name without an address")
        << "https://nowhere.example:{main}/notice" << proxy << "nowhere.example"
        << QStringList{"nowhere.example"} << false;
    QTest::newRow("a redirect to another host")
        << "https://one.feed.test:{main}/redirect/302?to=https://two.feed.test:{main}/notice" << proxy
        << "feed.test" << QStringList{"one.feed.test", "two.feed.test"} << true;
    QTest::newRow("an IP address") << "https://127.0.0.1:{main}/notice" << proxy << "127.0.0.1"
                                   << QStringList{} << true;
    // feed.test is a name only the proxy knows.
    QTest::newRow("through a proxy: its name, not the target's")
        << "https://feed.test:{main}/notice" << "http://proxy.feed.test:{proxy}" << "127.0.0.1"
        << QStringList{"proxy.feed.test"} << true;
    // clang-format on
}

void TestUpdateClient::host_look_up()
{
    QFETCH(QString, url);
    QFETCH(QString, https_proxy);
    QFETCH(QString, no_proxy);
    QFETCH(QStringList, looked_up);
    QFETCH(bool, notice);

    const ScopedVariable proxy_variable("https_proxy", with_ports(https_proxy).toUtf8());
    const ScopedVariable exempt("no_proxy", no_proxy.toUtf8());
    // A resolver that takes longer than a connection may: every name of
    // feed.test is 127.0.0.1, no other name has an address. The check's
    // thread writes `asked`; this one reads it after the thread has ended.
    QStringList asked;
    ui::update::Request r = request("main", "/", "ca");
    r.url = with_ports(url).toStdString();
    r.resolve = [&asked](const std::string& host, int) -> std::vector<std::string> {
        asked << QString::fromStdString(host);
        std::this_thread::sleep_for(TEST_TIME_OUT * 13 / 10);
        if (QString::fromStdString(host).endsWith(".feed.test"))
            return {"127.0.0.1"};
        return {};
    };
    QCOMPARE(notices(r).count(), notice ? 1 : 0);
    QCOMPARE(asked, looked_up);
}

void TestUpdateClient::system_look_up()
{
    // The system's own look-up, through /etc/hosts.
    const ScopedVariable exempt("no_proxy", "localhost");
    ui::update::Request r = request("main", "/notice", "ca");
    r.url = QString("https://localhost:%1/notice").arg(_ports["main"].toInt()).toStdString();
    QCOMPARE(notices(r).count(), 1);
}

QTEST_GUILESS_MAIN(TestUpdateClient)
#include "test_update_client.moc"
