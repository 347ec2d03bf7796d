// The window's side of the update check: the notice line under the version
// line, its link, its escaping, and the window taking its new size.
#include "ui/ui.h"
#include "update/update_checker.h"

#include <QBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

class TestUpdateNotice : public QObject {
    Q_OBJECT

    static QLabel* version_line(MainWindow& w)
    {
        for (QLabel* label : w.findChildren<QLabel*>())
            if (label->text() == "v" + QString::fromUtf8(appmeta::VERSION.data(), appmeta::VERSION.size()))
                return label;
        return nullptr;
    }

private Q_SLOTS:
    void notice_shows_under_the_version_line_data()
    {
        // clang-format off
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("text");

        QTest::newRow("a plain notice")
            << "1.2.0" << "https://www.halvernaudio.example/downloads/tandrel-free"
            << QString::fromUtf8("<a href=\"https://www.halvernaudio.example/downloads/tandrel-free\" "
                                 "style=\"color:#ff9f0a;\">\u2191 Update available: v1.2.0</a>");
        QTest::newRow("the version as the feed wrote it")
            << " v1.2.0 " << "https://www.halvernaudio.example/"
            << QString::fromUtf8("<a href=\"https://www.halvernaudio.example/\" "
                                 "style=\"color:#ff9f0a;\">\u2191 Update available: v v1.2.0 </a>");
        // A feed must not be able to add markup to the window or leave the
        // link's attribute.
        QTest::newRow("markup from the feed is shown as text")
            << "2<img src=x>" << "https://x.example/\" onclick=\"y&z"
            << QString::fromUtf8("<a href=\"https://x.example/&quot; onclick=&quot;y&amp;z\" "
                                 "style=\"color:#ff9f0a;\">\u2191 Update available: v2&lt;img src=x&gt;</a>");
        // clang-format on
    }

    void notice_shows_under_the_version_line()
    {
        QFETCH(QString, latest);
        QFETCH(QString, url);
        QFETCH(QString, text);

        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QLabel* version = version_line(w);
        QVERIFY(version);
        QVERIFY(!w._update_lbl->isVisible());
        const int height_before = w.height();

        w._on_update_available(latest, url);

        QCOMPARE(w._update_lbl->text(), text);
        QVERIFY(w._update_lbl->isVisible());
        QVERIFY(w._update_lbl->openExternalLinks());
        // Directly under the version line, with no gap between them.
        auto* root = qobject_cast<QBoxLayout*>(w.layout());
        QCOMPARE(root->indexOf(w._update_lbl), root->indexOf(version) + 1);
        QCOMPARE(w._update_lbl->geometry().top(), version->geometry().bottom() + 1);
        QVERIFY(w.height() > height_before);
        QVERIFY(w.width() >= 500);
    }

    // The notice changes nothing of a running scan or of shown results.
    void notice_leaves_scans_alone()
    {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // Busy: the scan's result cannot arrive before the loop runs again.
        w._start_scan(std::nullopt, std::vector<std::string>{"/nonexistent/take.wav"});
        w._on_update_available(QStringLiteral("1.2.0"), QStringLiteral("https://www.halvernaudio.example/"));
        QVERIFY(w._update_lbl->isVisible());
        QCOMPARE(w._drop_icon->text(), QString::fromUtf8("\u23F3"));
        QCOMPARE(w._drop_label->text(), QString::fromUtf8("Scanning\u2026"));
        QVERIFY(!w._choose_btn->isEnabled());
        QVERIFY(!w._results->isVisible());

        // The scan still ends as usual, with the notice in place.
        QTRY_VERIFY(w._results->isVisible());
        QVERIFY(w._choose_btn->isEnabled());
        QCOMPARE(w._skipped_list->count(), 1);
        QVERIFY(w._update_lbl->isVisible());

        // Results shown first, then a notice: the results stay as they are.
        MainWindow shown;
        shown.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shown));
        shown._on_done(audio::ScanResult{{"a.wav", "b.wav"}, {}});
        const int height_with_results = shown.height();
        shown._on_update_available(QStringLiteral("1.2.0"), QStringLiteral("https://www.halvernaudio.example/"));
        QVERIFY(shown._results->isVisible());
        QCOMPARE(shown._file_list->count(), 2);
        QCOMPARE(shown._summary_lbl->text(), QStringLiteral("2 files found:"));
        QVERIFY(shown.height() > height_with_results);
    }

    // The checker the window starts is connected to the notice.
    void checker_signal_reaches_the_notice()
    {
        MainWindow w;
        QVERIFY(w._updater);
        emit w._updater->update_available(QStringLiteral("1.2.0"), QStringLiteral("https://www.halvernaudio.example/"));
        QVERIFY(w._update_lbl->text().contains(QStringLiteral("Update available: v1.2.0")));
        QVERIFY(!w._update_lbl->isHidden());
    }
};

QTEST_MAIN(TestUpdateNotice)
#include "test_update_notice.moc"
