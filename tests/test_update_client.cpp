// The update check's real client against a local HTTPS stand-in for the
// feed (feed_server.py): statuses, redirects, certificates, time-outs and the
// request as the server sees it.
#include "appmeta.h"
#include "feed_client.h"
#include "update_checker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Short, so that each stall case ends within about two seconds; the stand-in
// stalls for five.
constexpr auto TEST_TIME_OUT = 1000ms;

// The checker as the program runs it, asking a server of the test's own.
class TestChecker : public UpdateChecker {
public:
    explicit TestChecker(feed_client::Request request) : _request(std::move(request)) {}

protected:
    feed_client::Request feed_request() const override { return _request; }

private:
    feed_client::Request _request;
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

private:
    feed_client::Request request(const QString& server, const QString& path, const QString& ca) const;
    static QList<QList<QVariant>> notices(const feed_client::Request& request);

    QTemporaryDir _dir;
    QProcess _server;
    QJsonObject _ports;
};

void TestUpdateClient::initTestCase()
{
    feed_client::global_init();
    // The stand-in is local, whatever proxy the environment names.
    qputenv("no_proxy", "127.0.0.1");
    qputenv("NO_PROXY", "127.0.0.1");

    QVERIFY(_dir.isValid());
    _server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _server.start(FEED_SERVER_PYTHON, {FEED_SERVER_SCRIPT, _dir.path(), "5"});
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

feed_client::Request TestUpdateClient::request(const QString& server, const QString& path,
                                               const QString& ca) const
{
    QString p = path;
    p.replace("{http}", QString::number(_ports["http"].toInt()));
    p.replace("{main}", QString::number(_ports["main"].toInt()));
    p.replace("{token}", QUuid::createUuid().toString(QUuid::WithoutBraces));
    feed_client::Request r;
    r.url = QString("https://127.0.0.1:%1%2").arg(_ports[server].toInt()).arg(p).toStdString();
    if (!ca.isEmpty())
        r.ca_file = _dir.filePath(ca + ".pem").toStdString();
    r.time_out = TEST_TIME_OUT;
    return r;
}

// Runs one check to its end and returns what it emitted.
QList<QList<QVariant>> TestUpdateClient::notices(const feed_client::Request& request)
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
    const feed_client::Request r = ProductionChecker().feed_request();
    QCOMPARE(r.url, std::string(appmeta::UPDATE_URL));
    QVERIFY(r.ca_file.empty()); // the system's trusted certificates
    QCOMPARE(r.time_out, 5000ms);
}

void TestUpdateClient::checks_data()
{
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
    QTest::newRow("stall in the handshake") << "slow_handshake" << "/notice" << "ca" << false;
    QTest::newRow("stall before the answer") << "main" << "/stall/head/5" << "ca" << false;
    QTest::newRow("stall within the body") << "main" << "/stall/body/5" << "ca" << false;
    QTest::newRow("slow, but no single wait too long") << "main" << "/trickle/6/0.4" << "ca" << true;
    QTest::newRow("body ends early") << "main" << "/short" << "ca" << false;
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
    feed_client::Client client;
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
        explicit ProxyVariable(int port)
        {
            qputenv("https_proxy", "http://127.0.0.1:" + QByteArray::number(port));
        }
        ~ProxyVariable() { qunsetenv("https_proxy"); }
    } proxy(_ports["proxy"].toInt());
    feed_client::Request r = request("main", "/notice", "ca");
    r.url = QString("https://feed.test:%1/notice").arg(_ports["main"].toInt()).toStdString();
    QCOMPARE(notices(r).count(), 1);
}

QTEST_GUILESS_MAIN(TestUpdateClient)
#include "test_update_client.moc"
