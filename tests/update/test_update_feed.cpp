// The update feed's reading, without a network: versions, UTF-8, character
// references, the pre-element search and whole bodies.
#include "common/appmeta.h"
#include "update/html_entities.h"
#include "update/update_feed.h"

#include <QtTest>

namespace {

// Runs literal byte strings through each stage of reading a feed, then through the whole of
// `read_feed`. The stages are UTF-8 decoding, the search for a pre element, character references
// and white space, with version parsing and ordering tested beside them. The helpers convert
// between QByteArray, which the data tables hold, and the string views the tested functions take.
// Rows of the whole-body test rest on rules that the smaller tests pin down one at a time, so a
// failure there is best traced through those first.
std::string_view view(const QByteArray& bytes)
{
    // Borrows the array's memory, so the array must outlive the view. The explicit size keeps NUL
    // bytes within the text.
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// Makes a copy that owns its bytes, again by length, so a result with a NUL in it is compared in
// full.
QByteArray bytes(std::string_view text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// "1,-2" for the version value 1, -2.
QByteArray text_of(const ui::Version& version)
{
    QByteArrayList parts;
    // Sign and digits are written just as they are stored, so a leading zero or a negative zero
    // left in the value would show up as a mismatch.
    for (const auto& part : version)
        parts << (part.negative ? "-" : "") + bytes(part.digits);
    // The comma marks where parts end: `1,20` and `12,0` stay distinct.
    return parts.join(',');
}

// The version is pasted into the JSON without escaping, so callers must not pass quotes or
// backslashes.
QByteArray entry_with_version(const QByteArray& latest)
{
    return R"({"tandrel_free": {"latest_version": ")" + latest + R"(", "download_url": "https://dl.example/tf"}})";
}

// Its version must stay newer than the program's own: the rows that expect a notice from it need
// that, and in the others it ensures that only the fault in the body prevents one.
const QByteArray NOTICE_JSON = entry_with_version("1.2.0");

} // namespace

class TestUpdateFeed : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_version_data();
    void parse_version();
    void version_order_data();
    void version_order();
    void utf8_decoding_data();
    void utf8_decoding();
    void white_space_data();
    void white_space();
    void html_references_data();
    void html_references();
    void pre_search_data();
    void pre_search();
    void json_text_data();
    void json_text();
    void feed_bodies_data();
    void feed_bodies();
};

void TestUpdateFeed::parse_version_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("value");

    QTest::newRow("three parts") << QByteArray("1.2.0") << QByteArray("1,2,0");
    QTest::newRow("one v removed") << QByteArray("v1.2") << QByteArray("1,2");
    // Blanks may also follow the removed letters, as the `v 1` row shows.
    QTest::newRow("every leading v removed") << QByteArray("vv1.2") << QByteArray("1,2");
    QTest::newRow("blanks around the text and a part") << QByteArray(" 1. 2 ") << QByteArray("1,2");
    QTest::newRow("blank before a dot") << QByteArray("1 .2") << QByteArray("1,2");
    QTest::newRow("blank between v and digits") << QByteArray("v 1") << QByteArray("1");
    QTest::newRow("leading zeros") << QByteArray("01.002") << QByteArray("1,2");
    QTest::newRow("underscore between digits") << QByteArray("1_0.2") << QByteArray("10,2");
    QTest::newRow("signs") << QByteArray("+1.-2") << QByteArray("1,-2");
    // The sign is dropped with the zeros; otherwise the text form would be `-0,0`.
    QTest::newRow("minus zero is zero") << QByteArray("-0.00") << QByteArray("0,0");
    // Both parts exceed 64-bit integers, so they cannot pass through a built-in number type
    // without loss.
    QTest::newRow("beyond 64 bits, kept exactly") << QByteArray("123456789012345678901234567890.-99999999999999999999")
                                                  << QByteArray("123456789012345678901234567890,-99999999999999999999");
    // U+0661, U+0662 and U+0660 are the digits 1, 2 and 0; the value holds them as ASCII.
    QTest::newRow("Arabic-Indic digits") << QByteArray("\u0661.\u0662\u0660") << QByteArray("1,20");
    QTest::newRow("fullwidth digits") << QByteArray("\uFF11.\uFF12") << QByteArray("1,2");
    // U+1D7D0 takes four bytes in UTF-8 and stands for 2, so digits have to be read as whole code
    // points.
    QTest::newRow("digit beyond the BMP") << QByteArray("1.\U0001D7D0") << QByteArray("1,2");
    // Each is the nine that closes a run of ten digits, which catches a range that ends one too
    // early. Digits of different scripts may share a part.
    QTest::newRow("last digits of their runs") << QByteArray("\u0669\U0001FBF9") << QByteArray("99");
    QTest::newRow("Unicode white space at the ends") << QByteArray("\u3000\u00A01.2\u2003\u0085") << QByteArray("1,2");

    // One bad part fails the whole text: `1.2-beta` gives the single part 0, not 1,2 or 1,0.
    const QByteArray zero("0");
    QTest::newRow("upper-case V") << QByteArray("V1.2") << zero;
    QTest::newRow("empty text") << QByteArray("") << zero;
    QTest::newRow("v alone") << QByteArray("v") << zero;
    QTest::newRow("empty middle part") << QByteArray("1..2") << zero;
    QTest::newRow("trailing dot") << QByteArray("1.2.") << zero;
    QTest::newRow("suffix") << QByteArray("1.2-beta") << zero;
    QTest::newRow("v after the digits") << QByteArray("1.2v") << zero;
    QTest::newRow("two underscores") << QByteArray("1__0") << zero;
    QTest::newRow("underscore first") << QByteArray("_1") << zero;
    QTest::newRow("underscore last") << QByteArray("1_") << zero;
    QTest::newRow("second sign") << QByteArray("+-1") << zero;
    QTest::newRow("blank after the sign") << QByteArray("+ 1") << zero;
    // U+066A directly follows the nine at U+0669, so a range that ends one too late would accept
    // it.
    QTest::newRow("sign just after a run of digits") << QByteArray("\u066A") << zero;
    QTest::newRow("superscript two is no decimal digit") << QByteArray("1.\u00B2") << zero;
    QTest::newRow("zero-width space is no white space") << QByteArray("\u200B1.2") << zero;
}

void TestUpdateFeed::parse_version()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, value);
    QCOMPARE(text_of(ui::parse_version(view(text))), value);
}

void TestUpdateFeed::version_order_data()
{
    QTest::addColumn<QByteArray>("smaller");
    QTest::addColumn<QByteArray>("larger");

    QTest::newRow("last part") << QByteArray("1.1.1") << QByteArray("1.1.2");
    // Parts are compared from the left: 1 equals 1, then 1 is below 2, and the third part is not
    // reached.
    QTest::newRow("middle part decides over a longer one") << QByteArray("1.1.1") << QByteArray("1.2");
    QTest::newRow("first part") << QByteArray("1.1.1") << QByteArray("2");
    QTest::newRow("numeric, not by characters") << QByteArray("1.1.9") << QByteArray("1.1.10");
    QTest::newRow("prefix is smaller") << QByteArray("1.1.1") << QByteArray("1.1.1.0");
    QTest::newRow("shorter older") << QByteArray("1.1") << QByteArray("1.1.1");
    QTest::newRow("lower minor") << QByteArray("1.0.9") << QByteArray("1.1.1");
    // These are 2^64 - 1 and 2^64. In unsigned 64-bit arithmetic the larger would wrap to 0 and
    // the order would turn round.
    QTest::newRow("past 2^64") << QByteArray("18446744073709551615") << QByteArray("18446744073709551616");
    // The larger number has one digit more but begins with 1, so comparing digits as text without
    // regard to length would fail.
    QTest::newRow("longer digit string") << QByteArray("1.99999999999999999999")
                                         << QByteArray("1.100000000000000000000");
    QTest::newRow("negative magnitudes reverse") << QByteArray("-10") << QByteArray("-9");
    QTest::newRow("huge negative below minus one") << QByteArray("-99999999999999999999999") << QByteArray("-1");
    QTest::newRow("negative below zero") << QByteArray("-1") << QByteArray("0");
    // The failed text becomes 0, a prefix of 0,1 and therefore smaller. Had only the suffix been
    // dropped, 1,2 would be the larger one.
    QTest::newRow("failed text is zero") << QByteArray("1.2-beta") << QByteArray("0.1");
}

void TestUpdateFeed::version_order()
{
    QFETCH(QByteArray, smaller);
    QFETCH(QByteArray, larger);
    const auto a = ui::parse_version(view(smaller));
    const auto b = ui::parse_version(view(larger));
    // Both directions and inequality are checked separately, so that the operators cannot
    // contradict each other.
    QVERIFY(a < b);
    QVERIFY(b > a);
    QVERIFY(a != b);
    // Does not depend on the row: leading zeros must not make two versions differ.
    QVERIFY(ui::parse_version("01.1.1") == ui::parse_version("1.1.1"));
}

void TestUpdateFeed::utf8_decoding_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("text");
    // The three UTF-8 bytes of U+FFFD, the replacement character.
    const QByteArray R("\xEF\xBF\xBD");

    QTest::newRow("valid text unchanged")
        << QByteArray("a\u00E9\u20AC\U0001F600") << QByteArray("a\u00E9\u20AC\U0001F600");
    QTest::newRow("byte-order mark stays") << QByteArray("\xEF\xBB\xBF{}") << QByteArray("\xEF\xBB\xBF{}");
    // The literal is split because `b` is a hexadecimal digit and would otherwise be read as part
    // of the `\xFF` escape.
    QTest::newRow("stray byte") << QByteArray("a\xFF"
                                              "b")
                                << "a" + R + "b";
    // E2 82 is a proper beginning of a three-byte character, so the two bytes together give one
    // replacement, not two.
    QTest::newRow("truncated at the end, one replacement") << QByteArray("\xE2\x82") << R;
    QTest::newRow("truncated before ASCII") << QByteArray("\xE2\x82"
                                                          "A")
                                            << R + "A";
    // C0 cannot begin any valid sequence, which leaves AF as a stray continuation byte: two
    // replacements.
    QTest::newRow("overlong, each byte") << QByteArray("\xC0\xAF") << R + R;
    QTest::newRow("overlong four bytes") << QByteArray("\xF0\x80\x80") << R + R + R;
    // After ED only 80 to 9F may follow. A0 breaks the sequence at once, so each of the three
    // bytes is replaced on its own.
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << R + R + R;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << R + R + R + R;
    // The length is given because the constructor would otherwise stop at the NUL and leave just
    // `a`.
    QTest::newRow("NUL is a character") << QByteArray("a\0b", 3) << QByteArray("a\0b", 3);
}

void TestUpdateFeed::utf8_decoding()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, text);
    QCOMPARE(bytes(ui::update::decode_utf8(view(input))), text);
}

void TestUpdateFeed::white_space_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("stripped");

    QTest::newRow("ASCII") << QByteArray(" \t\r\n\v\fx y\n") << QByteArray("x y");
    QTest::newRow("Unicode spaces and separators")
        << QByteArray("\u0085\u00A0\u1680\u2000\u200A\u2028x\u2029\u202F\u205F\u3000") << QByteArray("x");
    QTest::newRow("only white space") << QByteArray(" \u3000 ") << QByteArray("");
    QTest::newRow("zero-width space and BOM are not white space")
        << QByteArray("\u200Bx\uFEFF") << QByteArray("\u200Bx\uFEFF");
    // The last letter is the two bytes C3 A9; removing the blank after it must leave both.
    QTest::newRow("multi-byte character at the end kept") << QByteArray("x\u00E9 ") << QByteArray("x\u00E9");
}

void TestUpdateFeed::white_space()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, stripped);
    QCOMPARE(bytes(ui::update::strip_white_space(view(input))), stripped);
}

void TestUpdateFeed::html_references_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("decoded");
    const QByteArray R("\uFFFD");

    QTest::newRow("named") << QByteArray("&quot;a&quot;") << QByteArray("\"a\"");
    QTest::newRow("markup references") << QByteArray("&lt;pre&gt;") << QByteArray("<pre>");
    QTest::newRow("legacy name without semicolon") << QByteArray("&amp &ampx &nbsp") << QByteArray("& &x \u00A0");
    // `&notin;` is a name of its own, but in `&notit;` the longest known name is `not`, so the
    // rest, `it;`, stays as text.
    QTest::newRow("longest name wins") << QByteArray("&notin; &not; &notit;") << QByteArray("\u2209 \u00AC \u00ACit;");
    // Only some names are accepted without a semicolon; `hellip` is not one of them and is left as
    // written.
    QTest::newRow("name that needs its semicolon") << QByteArray("&hellip &hellip;") << QByteArray("&hellip \u2026");
    QTest::newRow("two characters") << QByteArray("&NotEqualTilde;") << QByteArray("\u2242\u0338");
    QTest::newRow("longest name in the table")
        << QByteArray("&CounterClockwiseContourIntegral;") << QByteArray("\u2233");
    QTest::newRow("names are case-sensitive") << QByteArray("&QUOT; &Quot;") << QByteArray("\" &Quot;");
    QTest::newRow("unknown and bare ampersands") << QByteArray("&foo; & &&amp; &") << QByteArray("&foo; & && &");
    QTest::newRow("decimal and hexadecimal") << QByteArray("&#34;&#x22;&#X22;&#0034;") << QByteArray("\"\"\"\"");
    // A number ends at the first character that is no digit of its base: `&` after 65, `z` after
    // hexadecimal 42.
    QTest::newRow("numeric without semicolon") << QByteArray("&#65&#x42z") << QByteArray("ABz");
    QTest::newRow("beyond the BMP") << QByteArray("&#x1F600;") << QByteArray("\U0001F600");
    QTest::newRow("no digits stays") << QByteArray("&#; &#x; &#xg &#") << QByteArray("&#; &#x; &#xg &#");
    QTest::newRow("zero") << QByteArray("&#0;&#x0000;") << R + R;
    // 57343 is DFFF in hexadecimal, so the pair covers both ends of the surrogate range.
    QTest::newRow("surrogates") << QByteArray("&#xD800;&#57343;") << R + R;
    QTest::newRow("beyond U+10FFFF") << QByteArray("&#x110000;&#1114112;") << R + R;
    // The value must not wrap round while digits are added, or it could land on a valid character.
    QTest::newRow("far too many digits") << QByteArray("&#99999999999999999999999;&#xFFFFFFFFFFFF;") << R + R;
    // 150 is hexadecimal 96, which windows-1252 gives to the en dash; the control character U+0096
    // is not produced.
    QTest::newRow("C1 range as windows-1252")
        << QByteArray("&#x80;&#150;&#x9F;&#x8E;") << QByteArray("\u20AC\u2013\u0178\u017D");
    QTest::newRow("C1 values windows-1252 leaves unassigned")
        << QByteArray("&#x81;&#x8D;&#x8F;&#x90;&#x9D;") << QByteArray("\u0081\u008D\u008F\u0090\u009D");
    QTest::newRow("other controls and noncharacters kept")
        << QByteArray("&#13;&#1;&#xFFFF;") << QByteArray("\r\x01\uFFFF");
    QTest::newRow("non-ASCII text untouched") << QByteArray("\u00E9&amp;\u20AC") << QByteArray("\u00E9&\u20AC");
}

void TestUpdateFeed::html_references()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, decoded);
    QCOMPARE(bytes(ui::update::decode_html(view(input))), decoded);
}

void TestUpdateFeed::pre_search_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("plain") << QByteArray("a<pre>x</pre>b") << true << QByteArray("x");
    QTest::newRow("attributes across a line break")
        << QByteArray("<pre\nclass=\"json\">\n x \n</pre>") << true << QByteArray("\n x \n");
    QTest::newRow("first of two") << QByteArray("<pre>a</pre><pre>b</pre>") << true << QByteArray("a");
    // The opening needs only the characters `<pre`, so a longer tag name matches too.
    QTest::newRow("preview opens a match") << QByteArray("<preview>a</pre>") << true << QByteArray("a");
    QTest::newRow("first > ends the tag") << QByteArray("<pre>></pre>") << true << QByteArray(">");
    // The first `>` is the one that ends `</pre>`, so the tag swallows that closing tag and the
    // content starts at the second `<pre>`.
    QTest::newRow("tag runs to the first >") << QByteArray("<pre a</pre><pre>b</pre>") << true << QByteArray("<pre>b");
    // The upper-case closing tag does not count, and the content ends at the first lower-case one,
    // not the last.
    QTest::newRow("shortest content") << QByteArray("<pre>a</PRE></pre></pre>") << true << QByteArray("a</PRE>");
    // An empty match differs from no match: `json_text` takes the whole text only in the latter
    // case.
    QTest::newRow("empty content") << QByteArray("<pre></pre>") << true << QByteArray("");
    QTest::newRow("upper case") << QByteArray("<PRE>a</PRE>") << false << QByteArray();
    QTest::newRow("blank in the closing tag") << QByteArray("<pre>a</pre >") << false << QByteArray();
    QTest::newRow("never closed") << QByteArray("<pre>a") << false << QByteArray();
    QTest::newRow("tag never ends") << QByteArray("<pre") << false << QByteArray();
    QTest::newRow("closing tag only before") << QByteArray("</pre><pre>a") << false << QByteArray();
}

void TestUpdateFeed::pre_search()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, found);
    QFETCH(QByteArray, content);
    const auto match = ui::update::first_pre_content(view(text));
    QCOMPARE(match.has_value(), found);
    if (match)
        QCOMPARE(bytes(*match), content);
}

void TestUpdateFeed::json_text_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("json");

    QTest::newRow("pre content decoded and stripped")
        << QByteArray("<html><pre>\n\u00A0{&quot;a&quot;: &#49;}\n</pre></html>") << QByteArray("{\"a\": 1}");
    // References are decoded before stripping; in the other order the decoded blanks would remain
    // around the 1.
    QTest::newRow("reference to white space is stripped too")
        << QByteArray("<pre>&#32;&Tab;1&NewLine;</pre>") << QByteArray("1");
    // Without a pre element the text is taken as plain JSON, so an entity inside it has to stay
    // literal.
    QTest::newRow("no match: whole text stripped, references kept")
        << QByteArray(" \u3000&quot;x&quot;\n") << QByteArray("&quot;x&quot;");
}

void TestUpdateFeed::json_text()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, json);
    QCOMPARE(bytes(ui::update::json_text(view(text))), json);
}

void TestUpdateFeed::feed_bodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("notice");
    QTest::addColumn<QByteArray>("latest");
    QTest::addColumn<QByteArray>("url");
    const QByteArray url("https://dl.example/tf");
    const QByteArray home = bytes(appmeta::HOMEPAGE);

    // Our own version is not newer than itself.
    const QByteArray own = bytes(appmeta::VERSION);
    QTest::newRow("our own version") << entry_with_version(own) << false << own << url;
    // Versions against our own 1.1.1 (the rows are written for it), each in a
    // plain JSON body.
    QVERIFY2(appmeta::VERSION == "1.1.1", "the rows below are written against version 1.1.1");
    struct Row {
        const char* version;
        bool newer;
    };
    // A text that does not parse counts as version 0, so `V1.2.0`, `1.2.0-beta` and the empty text
    // give no notice.
    for (const Row row : {Row{"1.1.1", false}, Row{"1.1.2", true}, Row{"1.2", true}, Row{"2", true},
                          Row{"1.1.10", true}, Row{"1.1", false}, Row{"1.0.9", false}, Row{"1.1.1.0", true},
                          Row{"v1.2.0", true}, Row{" 1.2.0 ", true}, Row{"V1.2.0", false}, Row{"1.2.0-beta", false},
                          Row{"1..2", false}, Row{"", false}, Row{"99999999999999999999999.0", true}}) {
        // The expected version is the feed's text unchanged: ` 1.2.0 ` is compared without its
        // blanks but reported with them.
        QTest::addRow("version \"%s\"", row.version)
            << entry_with_version(row.version) << row.newer << QByteArray(row.version) << url;
    }

    // The home page stands in only for a missing member; a null download_url, further down,
    // suppresses the notice.
    QTest::newRow("no download_url: the home page")
        << QByteArray(R"({"tandrel_free": {"latest_version": "1.2.0"}})") << true << QByteArray("1.2.0") << home;
    QTest::newRow("other members at both levels ignored") << QByteArray(
        R"({"x": 1, "tandrel_free": {"notes": [], "latest_version": "1.2.0", "download_url": "u"}, "y": null})")
                                                          << true << QByteArray("1.2.0") << QByteArray("u");
    QTest::newRow("repeated member: the last counts")
        << QByteArray(R"({"tandrel_free": {"latest_version": "1.0"}, "tandrel_free": {"latest_version": "1.2.0"}})")
        << true << QByteArray("1.2.0") << home;
    // A bad byte does not spoil the body: it turns into U+FFFD inside the address, and the notice
    // still comes.
    QTest::newRow("invalid UTF-8 replaced") << QByteArray(
        "{\"tandrel_free\": {\"latest_version\": \"1.2.0\", \"download_url\": \"https://dl.example/\xFF\"}}")
                                            << true << QByteArray("1.2.0") << QByteArray("https://dl.example/\uFFFD");
    QTest::newRow("Unicode white space around the JSON")
        << "\u3000\r\n" + NOTICE_JSON + "\u2028" << true << QByteArray("1.2.0") << url;
    QTest::newRow("JSON in the first pre element with references")
        << QByteArray("<!DOCTYPE html><html><body><pre class=\"feed\">\n"
                      "{&quot;tandrel_free&quot;: {&#34;latest_version&#x22;: &quot;1.2.0&quot;,"
                      " &quot;download_url&quot;: &quot;https://dl.example/tf?a=1&amp;b=2&quot;}}\n"
                      "</pre></body></html>")
        << true << QByteArray("1.2.0") << QByteArray("https://dl.example/tf?a=1&b=2");
    QTest::newRow("JSON in a tag that only starts like pre")
        << "<preview>" + NOTICE_JSON + "</pre>" << true << QByteArray("1.2.0") << url;

    // Adds a body that must give no notice. The two empty columns are fillers, as `feed_bodies`
    // compares them only when there is a result.
    const auto none = [](const char* name, const QByteArray& body) {
        QTest::newRow(name) << body << false << QByteArray() << QByteArray();
    };
    // The search settles on the first pre element. Its content is not JSON, and the valid feed
    // further on is not tried.
    none("a later pre element ignored", "<pre>nothing here</pre><p>feed</p><pre>" + NOTICE_JSON + "</pre>");
    none("HTML page without pre element", "<html><body><p>" + NOTICE_JSON + "</p></body></html>");
    none("upper-case PRE is no match", "<PRE>" + NOTICE_JSON + "</PRE>");
    none("markup left inside the pre element", "<pre><code>" + NOTICE_JSON + "</code></pre>");
    none("empty body", "");
    none("only white space", " \n\t ");
    // The mark survives UTF-8 decoding and is not white space, so it is still in front of the JSON
    // and makes it invalid.
    none("byte-order mark", "\xEF\xBB\xBF" + NOTICE_JSON);
    none("byte-order mark as a reference", "<pre>&#xFEFF;" + NOTICE_JSON + "</pre>");
    // The length of 3 carries the NUL and both braces into the body; parsing must not stop at the
    // NUL and accept what came before it.
    none("NUL and more after the JSON", NOTICE_JSON + QByteArray("\0{}", 3));
    none("text after the JSON", NOTICE_JSON + " x");
    none("two JSON values", NOTICE_JSON + NOTICE_JSON);
    none("not JSON", "latest_version: 1.2.0");
    none("top-level array", "[" + NOTICE_JSON + "]");
    none("top-level string", R"("tandrel_free")");
    none("entry is a string", R"({"tandrel_free": "1.2.0"})");
    none("entry is null", R"({"tandrel_free": null})");
    none("entry missing", R"({"other_product": {"latest_version": "9.0"}})");
    // The version 9.0 would be announced if the entry were found, so only the exact spelling of
    // the key prevents it.
    none("key differs in case", R"({"Tandrel_Free": {"latest_version": "9.0"}})");
    none("latest_version missing", R"({"tandrel_free": {"download_url": "u"}})");
    // The number 2 would be newer than 1.1.1 if it were converted to text; only a JSON string is
    // accepted.
    none("latest_version a number", R"({"tandrel_free": {"latest_version": 2}})");
    none("latest_version null", R"({"tandrel_free": {"latest_version": null}})");
    none("download_url not a string", R"({"tandrel_free": {"latest_version": "1.2.0", "download_url": null}})");
    // The last entry replaces the first as a whole. Its object is empty, and the version is not
    // carried over from the earlier one.
    none("older version in a later member", R"({"tandrel_free": {"latest_version": "1.2.0"}, "tandrel_free": {}})");
}

void TestUpdateFeed::feed_bodies()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, notice);
    QFETCH(QByteArray, latest);
    QFETCH(QByteArray, url);
    const auto result = ui::update::read_feed(view(body));
    // A body that cannot be read and a version that is not newer both come back as no value; the
    // row names tell them apart.
    QCOMPARE(result.has_value(), notice);
    if (result) {
        QCOMPARE(bytes(result->latest), latest);
        QCOMPARE(bytes(result->url), url);
    }
}

// Runs without any application object, which these functions on plain bytes do not need.
QTEST_APPLESS_MAIN(TestUpdateFeed)
#include "test_update_feed.moc"
