// Which proxy the environment names for the update check, as curl would
// choose and read it: the client looks up the proxy's name itself, and the
// target's only where curl would have.
#include "update/proxy_env.h"

#include <QtTest>

// Table-driven checks of three functions: the choice of a proxy variable for a host, the exemption
// list, and the splitting of a proxy's address. Each `_data` slot fills rows that the slot of the
// same name fetches and compares. Only the first test goes through the process environment, which
// outlives a row, so `init()` has to clear it before the next one. The other two pass their text
// straight in as arguments.
class TestProxyEnv : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this slot by its name before every data row, so variables set for one row
    // cannot decide the next.
    void init();
    // Runs once after the last test, so the last row's variables are cleared as well.
    void cleanupTestCase() { init(); }
    void environment_proxy_data();
    void environment_proxy();
    void no_proxy_data();
    void no_proxy();
    void proxy_address_data();
    void proxy_address();
};

namespace {

// Has to name every variable the rows set. One left out would survive `init()` and could change
// the outcome of later rows.
const char* const VARIABLES[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "http_proxy",  "no_proxy",    "NO_PROXY"};

} // namespace

void TestProxyEnv::init()
{
    for (const char* name : VARIABLES)
        qunsetenv(name);
}

void TestProxyEnv::environment_proxy_data()
{
    QTest::addColumn<QStringList>("variables"); // NAME=value
    QTest::addColumn<QString>("proxy");         // empty: none

    const QString a = "https_proxy=http://a.example:1";
    QTest::newRow("https_proxy") << QStringList{a} << "http://a.example:1";
    QTest::newRow("HTTPS_PROXY without https_proxy")
        << QStringList{"HTTPS_PROXY=http://b.example:2"} << "http://b.example:2";
    // With both spellings set to different proxies, the result shows which one was read: a.example
    // means lower case won.
    QTest::newRow("https_proxy before HTTPS_PROXY")
        << QStringList{a, "HTTPS_PROXY=http://b.example:2"} << "http://a.example:1";
    // The text after `=` is empty here, so the search has to move on to the next name instead of
    // stopping with no proxy.
    QTest::newRow("an empty https_proxy counts as unset")
        << QStringList{"https_proxy=", "HTTPS_PROXY=http://b.example:2"} << "http://b.example:2";
    QTest::newRow("all_proxy without an https one")
        << QStringList{"all_proxy=socks5h://c.example:3", "ALL_PROXY=http://e.example:5"} << "socks5h://c.example:3";
    QTest::newRow("ALL_PROXY last") << QStringList{"ALL_PROXY=http://e.example:5"} << "http://e.example:5";
    // The check asks for an https address, so a proxy meant for http must not be picked up as a
    // fallback.
    QTest::newRow("http_proxy is for http only") << QStringList{"http_proxy=http://d.example:4"} << "";
    QTest::newRow("no_proxy exempts the host") << QStringList{a, "no_proxy=feed.test"} << "";
    QTest::newRow("NO_PROXY without no_proxy") << QStringList{a, "NO_PROXY=feed.test"} << "";
    // The two lists are not merged. NO_PROXY alone would exempt feed.test, but no_proxy is set and
    // does not name it, so the proxy stays.
    QTest::newRow("no_proxy before NO_PROXY")
        << QStringList{a, "no_proxy=other.example", "NO_PROXY=feed.test"} << "http://a.example:1";
}

void TestProxyEnv::environment_proxy()
{
    QFETCH(QStringList, variables);
    QFETCH(QString, proxy);
    for (const QString& variable : variables) {
        const qsizetype eq = variable.indexOf('=');
        qputenv(variable.left(eq).toUtf8().constData(), variable.mid(eq + 1).toUtf8());
    }
    const auto chosen = ui::update::environment_proxy("feed.test");
    // No proxy becomes a null QString, which compares equal to the empty text in the column.
    QCOMPARE(chosen ? QString::fromStdString(*chosen) : QString(), proxy);
}

void TestProxyEnv::no_proxy_data()
{
    // clang-format off
    // Each row as curl 7.88 decides it.
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("exempt");

    QTest::newRow("empty list") << "feed.test" << "" << false;
    QTest::newRow("* alone: every host") << "feed.test" << "*" << true;
    // The asterisk has its special meaning only as the entire list; as one entry among others it
    // exempts nothing here.
    QTest::newRow("* in a list is no wildcard") << "feed.test" << "example.org,*" << false;
    QTest::newRow("the same name") << "feed.test" << "feed.test" << true;
    QTest::newRow("a host in the domain") << "a.feed.test" << "feed.test" << true;
    QTest::newRow("a leading dot, host in the domain") << "a.feed.test" << ".feed.test" << true;
    QTest::newRow("a leading dot, the domain itself") << "feed.test" << ".feed.test" << true;
    // The host does end in the characters `feed.test`, but no dot stands before them, so a plain
    // suffix comparison would be wrong.
    QTest::newRow("only whole labels") << "afeed.test" << "feed.test" << false;
    QTest::newRow("not the parent of a name") << "feed.test" << "a.feed.test" << false;
    QTest::newRow("no glob") << "a.feed.test" << "*.feed.test" << false;
    QTest::newRow("letters in either case") << "Feed.TEST" << "feed.test" << true;
    QTest::newRow("a trailing dot on the host") << "feed.test." << "feed.test" << true;
    QTest::newRow("a trailing dot on the name") << "feed.test" << "feed.test." << true;
    // Commas and blanks both separate names, and the empty entries between them are skipped
    // without ending the search.
    QTest::newRow("commas and blanks") << "feed.test" << " example.org ,, feed.test" << true;
    QTest::newRow("blanks alone") << "feed.test" << "example.org feed.test" << true;
    QTest::newRow("an equal address") << "127.0.0.1" << "127.0.0.1" << true;
    // The first 8 bits are compared: both addresses begin with 127, so the rest does not matter.
    QTest::newRow("an address in the network") << "127.0.0.5" << "127.0.0.0/8" << true;
    QTest::newRow("an address outside it") << "127.0.0.1" << "10.0.0.0/8" << false;
    // A prefix length of 0 does not mean every address. All 32 bits are compared, and .5 differs
    // from .0.
    QTest::newRow("/0: the whole address") << "127.0.0.5" << "127.0.0.0/0" << false;
    QTest::newRow("an address is no domain") << "127.0.0.1" << "0.0.1" << false;
    QTest::newRow("IPv6 compared as text") << "::1" << "::1" << true;
    // clang-format on
}

void TestProxyEnv::no_proxy()
{
    QFETCH(QString, host);
    QFETCH(QString, list);
    QFETCH(bool, exempt);
    QCOMPARE(ui::update::no_proxy_exempts(host.toStdString(), list.toStdString()), exempt);
}

void TestProxyEnv::proxy_address_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("target_here"); // the client looks the target up

    QTest::newRow("no scheme: HTTP") << "proxy.example:3128" << true << "proxy.example" << 3128 << false;
    // Without a port, an http proxy gets 1080, not the web's usual 80; only the https row below
    // has a default of its own.
    QTest::newRow("HTTP, no port") << "http://proxy.example" << true << "proxy.example" << 1080 << false;
    QTest::newRow("HTTPS, no port") << "https://proxy.example" << true << "proxy.example" << 443 << false;
    QTest::newRow("scheme in capitals") << "HTTP://proxy.example:7" << true << "proxy.example" << 7 << false;
    // The credentials are cut off the host, and the colon between them must not be taken for the
    // one before the port.
    QTest::newRow("user and password") << "http://u:p@proxy.example:8080" << true << "proxy.example" << 8080 << false;
    // The brackets stay part of the host, and the colons inside them do not start a port.
    QTest::newRow("IPv6 address") << "http://[::1]:3128" << true << "[::1]" << 3128 << false;
    QTest::newRow("socks5") << "socks5://proxy.example" << true << "proxy.example" << 1080 << true;
    QTest::newRow("socks4") << "socks4://proxy.example" << true << "proxy.example" << 1080 << true;
    QTest::newRow("socks") << "socks://proxy.example" << true << "proxy.example" << 1080 << true;
    // The `h` and `a` variants leave the target's name to the proxy, whereas socks5, socks4 and
    // plain socks have the client look it up.
    QTest::newRow("socks5h") << "socks5h://proxy.example" << true << "proxy.example" << 1080 << false;
    QTest::newRow("socks4a") << "socks4a://proxy.example" << true << "proxy.example" << 1080 << false;
    QTest::newRow("a scheme curl has no proxy for") << "ftp://proxy.example" << false << "" << 0 << false;
}

void TestProxyEnv::proxy_address()
{
    QFETCH(QString, proxy);
    QFETCH(bool, readable);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, target_here);

    const auto address = ui::update::read_proxy_address(proxy.toStdString());
    QCOMPARE(address.has_value(), readable);
    // Unreadable rows end here; their host, port and look-up columns are only fillers.
    if (!address)
        return;
    QCOMPARE(QString::fromStdString(address->host), host);
    QCOMPARE(address->port, port);
    QCOMPARE(address->target_looked_up_here, target_here);
}

QTEST_GUILESS_MAIN(TestProxyEnv)
#include "test_proxy_env.moc"
