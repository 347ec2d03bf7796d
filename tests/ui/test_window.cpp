// The main window's widget tree, its sizes, its logo and its style sheet,
// checked through the real widgets.
#include "ui/animated_background.h"
#include "ui/ui.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QtTest>

#include <memory>

namespace {

// Compared character for character with styleSheet(), so a missing blank or semicolon in the
// window's code fails the cases that use it.
const QString TRANSPARENT = QStringLiteral("background: transparent;");

// Asks ui::resource for the place instead of spelling it out, so the logo cases write the picture
// where that function points. decodeName turns the file-system bytes into a QString.
QString logo_path()
{
    return QFile::decodeName(ui::resource("logo.png").c_str());
}

// Removes whatever a case put at the logo's place.
void remove_logo()
{
    // A case may have left a directory at this path, and QFile::remove does not delete
    // directories, hence the two branches. With nothing there the remove just fails, and the
    // result is ignored.
    const QString path = logo_path();
    if (QFileInfo(path).isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
    // rmdir only takes an empty directory, so a resources folder that holds other files stays.
    QDir().rmdir(QFileInfo(path).path());
}

// The point is in image pixels. Callers pass widget coordinates, which are the same thing only at
// a device pixel ratio of 1.
QColor pixel(const QImage& image, QPoint at)
{
    return image.pixelColor(at);
}

// Blending a translucent colour rounds each channel, so a difference of up to 2 per channel
// passes: 22 matches 20 to 24. Alpha is not compared.
bool near(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2 && qAbs(a.blue() - b.blue()) <= 2;
}

} // namespace

// Each case builds its own MainWindow, so the state that can leak between cases is the logo on
// disk and the application's style sheet; init() and cleanup() reset those. The static helpers
// turn the widget tree into names, so a wrong order shows up as a readable list.
class TestWindow : public QObject {
    Q_OBJECT

    // A window's widgets by the names the window's code gives them.
    static QHash<QString, QWidget*> parts(MainWindow& w)
    {
        // Widgets without a member are looked up by object name. A failed lookup still adds its
        // key, with a null pointer, so callers test the value and not just the key.
        QHash<QString, QWidget*> p{
            {"_update_lbl", w._update_lbl},
            {"_drop_zone", w._drop_zone},
            {"_drop_icon", w._drop_icon},
            {"_drop_label", w._drop_label},
            {"_choose_btn", w._choose_btn},
            {"_results", w._results},
            {"_summary_lbl", w._summary_lbl},
            {"_file_list", w._file_list},
            {"_skipped_lbl", w._skipped_lbl},
            {"_skipped_list", w._skipped_list},
            {"_clear_btn", w._clear_btn},
            {"or_lbl", w.findChild<QLabel*>("orLabel")},
            {"div", w.findChild<QFrame*>("divider")},
            {"promo", w.findChild<QLabel*>("promoLabel")},
        };
        // The remaining labels have neither a member nor an object name and are told apart by
        // content. An update notice would also start with "<a href" and could be taken for
        // full_link, so call this while the update line is empty.
        for (QLabel* label : w.findChildren<QLabel*>()) {
            const QString text = label->text();
            // The picture is tested before the text because a label showing a pixmap has no text
            // to match.
            if (!label->pixmap().isNull())
                p["logo_lbl"] = label;
            else if (text == "Tandrel FREE")
                p["title"] = label;
            else if (text.startsWith("v1"))
                p["version_lbl"] = label;
            else if (text.startsWith("Know a producer"))
                p["share"] = label;
            else if (text.startsWith("<a href"))
                p["full_link"] = label;
        }
        return p;
    }

    // root's items top to bottom: widget names, "space N" and "row(button)".
    static QStringList root_items(MainWindow& w)
    {
        // The map is read backwards, from widget to name. A widget it does not know becomes "?",
        // so an unexpected addition to the layout breaks the comparison instead of being skipped.
        // Hidden widgets are still layout items and are listed too.
        const auto p = parts(w);
        QStringList items;
        QLayout* root = w.layout();
        for (int i = 0; i < root->count(); ++i) {
            QLayoutItem* item = root->itemAt(i);
            if (item->widget())
                items << p.key(item->widget(), "?");
            else if (item->spacerItem())
                items << QStringLiteral("space %1").arg(item->spacerItem()->sizeHint().height());
            else if (item->layout())
                items << QStringLiteral("row(%1)").arg(p.key(item->layout()->itemAt(1)->widget(), "?"));
        }
        return items;
    }

    // Names items as root_items() does, except that a spacer gives "?": these boxes are expected
    // to get their gaps from spacing() and margins alone. A nested row must hold at least two
    // items, since the one at index 1 is read.
    static QStringList box_items(QBoxLayout* box, const QHash<QString, QWidget*>& p)
    {
        QStringList items;
        for (int i = 0; i < box->count(); ++i) {
            QLayoutItem* item = box->itemAt(i);
            if (item->widget())
                items << p.key(item->widget(), "?");
            else if (item->layout())
                items << QStringLiteral("row(%1)").arg(p.key(item->layout()->itemAt(1)->widget(), "?"));
            else
                items << "?";
        }
        return items;
    }

private Q_SLOTS:
    // Qt Test runs this before every data row, so a logo left behind by an aborted run cannot add
    // a row to the layouts measured here.
    void init() { remove_logo(); }
    void cleanup()
    {
        remove_logo();
        // Runs after a failed case as well. Without it the sheet set by style_sheet() would stay
        // on the application and could alter fonts and sizes in later cases.
        qApp->setStyleSheet(QString());
    }

    // Checks structure only, so the window is never shown.
    void layouts()
    {
        MainWindow w;
        const auto p = parts(w);
        // With no logo on disk the list starts at the title. No spacer stands between the Browse
        // row and _results.
        QCOMPARE(root_items(w),
                 QStringList({"title", "space 4", "version_lbl", "_update_lbl", "space 14", "_drop_zone", "space 10",
                              "or_lbl", "space 10", "row(_choose_btn)", "_results", "space 16", "div", "space 10",
                              "promo", "space 4", "full_link", "space 10", "share"}));
        // The cast to QVBoxLayout also checks the direction: a horizontal box would give null.
        auto* root = qobject_cast<QVBoxLayout*>(w.layout());
        QVERIFY(root);
        QCOMPARE(root->contentsMargins(), QMargins(28, 20, 28, 20));
        QCOMPARE(root->spacing(), 0);

        auto* dz = qobject_cast<QVBoxLayout*>(w._drop_zone->layout());
        QVERIFY(dz);
        QCOMPARE(box_items(dz, p), QStringList({"_drop_icon", "_drop_label"}));
        QCOMPARE(dz->spacing(), 6);
        QCOMPARE(dz->alignment(), Qt::AlignCenter);

        auto* rl = qobject_cast<QVBoxLayout*>(w._results->layout());
        QVERIFY(rl);
        QCOMPARE(box_items(rl, p),
                 QStringList({"_summary_lbl", "_file_list", "_skipped_lbl", "_skipped_list", "row(_clear_btn)"}));
        // The 16 pixels above the summary belong to the results widget itself, so the gap
        // disappears together with it when it is hidden.
        QCOMPARE(rl->contentsMargins(), QMargins(0, 16, 0, 0));
        QCOMPARE(rl->spacing(), 8);

        // Each button stands alone between two plain stretches.
        for (QPushButton* button : {w._choose_btn, w._clear_btn}) {
            // Layouts are QObjects, so findChildren reaches nested rows too. indexOf is -1 unless
            // the button is a direct item of that row.
            QLayout* row = nullptr;
            for (QLayout* l : w.findChildren<QHBoxLayout*>())
                if (l->indexOf(button) >= 0)
                    row = l;
            QVERIFY(row);
            QCOMPARE(row->count(), 3);
            QVERIFY(row->itemAt(0)->spacerItem() && row->itemAt(2)->spacerItem());
            auto* box = static_cast<QBoxLayout*>(row);
            // Equal factors on both sides share the spare width evenly and centre the button. The
            // value must be 0, so a stretch added with factor 1 fails even though the button would
            // look the same.
            QCOMPARE(box->stretch(0), 0);
            QCOMPARE(box->stretch(2), 0);
        }
    }

    void widgets_data()
    {
        // clang-format off
        QTest::addColumn<QString>("name");
        // The exact class name, so a subclass in place of the plain Qt widget fails.
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("object_name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("point_size"); // 0: no font of its own
        QTest::addColumn<bool>("bold");
        // Compared for labels only; for other widgets the value has no effect.
        QTest::addColumn<bool>("centred");
        QTest::addColumn<QString>("style");
        QTest::addColumn<bool>("shown"); // visible once its parent shows

        const QString grey = QStringLiteral("color: #8e8e93; background: transparent;");
        // The length is passed explicitly, so the conversion does not depend on a terminating
        // zero.
        const QString home = QString::fromUtf8(appmeta::HOMEPAGE.data(), appmeta::HOMEPAGE.size());
        const QString share_url =
            QString::fromUtf8(appmeta::SHARE_URL.data(), appmeta::SHARE_URL.size());

        QTest::newRow("title") << "title" << "QLabel" << "" << "Tandrel FREE" << 18 << true << true
                               << TRANSPARENT << true;
        QTest::newRow("version line: v and the version, no blank")
            << "version_lbl" << "QLabel" << "" << "v" + QString::fromUtf8(appmeta::VERSION.data(), appmeta::VERSION.size()) << 11 << false << true
            << "color: #636366; background: transparent;" << true;
        QTest::newRow("update line") << "_update_lbl" << "QLabel" << "" << "" << 11 << false << true
                                     << TRANSPARENT << false;
        QTest::newRow("drop zone") << "_drop_zone" << "QFrame" << "dropZone" << "" << 0 << false
                                   << false << "" << true;
        // This character lies outside the 16-bit range and takes two QChars, so it is built from
        // UCS-4. Comparing the whole text also rules out a trailing variation selector.
        QTest::newRow("drop icon: U+1F4C2 alone")
            << "_drop_icon" << "QLabel" << "" << QString::fromUcs4(U"\U0001F4C2") << 30 << false
            << true << TRANSPARENT << true;
        QTest::newRow("drop label") << "_drop_label" << "QLabel" << "" << "Drop folder or audio files here"
                                    << 13 << false << true << TRANSPARENT << true;
        QTest::newRow("or") << "or_lbl" << "QLabel" << "orLabel" << "or" << 0 << false << true << ""
                            << true;
        QTest::newRow("browse: U+2026") << "_choose_btn" << "QPushButton" << "" << QStringLiteral(u"Browse\u2026")
                                        << 0 << false << false << "" << true;
        QTest::newRow("results") << "_results" << "QWidget" << "" << "" << 0 << false << false
                                 << TRANSPARENT << false;
        // Expected as shown although its parent _results starts hidden: the column is about the
        // widget's own state, not what is on screen.
        QTest::newRow("summary") << "_summary_lbl" << "QLabel" << "summaryLbl" << "" << 13 << false
                                 << true << "" << true;
        QTest::newRow("found list") << "_file_list" << "QListWidget" << "" << "" << 0 << false
                                    << false << "" << false;
        QTest::newRow("skipped count") << "_skipped_lbl" << "QLabel" << "" << "" << 11 << false
                                       << true << grey << false;
        QTest::newRow("skipped list")
            << "_skipped_list" << "QListWidget" << "" << "" << 0 << false << false
            << "QListWidget { background: rgba(34, 34, 36, 180); color: #8e8e93; }" << false;
        QTest::newRow("clear") << "_clear_btn" << "QPushButton" << "" << "Clear" << 0 << false
                               << false << "" << true;
        QTest::newRow("divider") << "div" << "QFrame" << "divider" << "" << 0 << false << false << ""
                                 << true;
        QTest::newRow("promo: two blanks after the question mark")
            << "promo" << "QLabel" << "promoLabel"
            << "Want to see more audio products?  Check out Halvern Audio:" << 11 << false << true
            << "" << true;
        // The label's source is compared, markup included, not the text as rendered.
        QTest::newRow("home-page link")
            << "full_link" << "QLabel" << ""
            << "<a href=\"" + home + "\" style=\"color:#0a84ff;\">" + home + "</a>" << 11 << false
            << true << TRANSPARENT << true;
        QTest::newRow("share line: two blanks, U+2014, U+0027")
            << "share" << "QLabel" << ""
            << "Know a producer who needs this?  <a href=\"" + share_url
                   + QStringLiteral(u"\" style=\"color:#0a84ff;\">Share it \u2014 it's free.</a>")
            << 11 << false << true << grey << true;
        // clang-format on
    }

    void widgets()
    {
        QFETCH(QString, name);
        QFETCH(QString, cls);
        QFETCH(QString, object_name);
        QFETCH(QString, text);
        QFETCH(int, point_size);
        QFETCH(bool, bold);
        QFETCH(bool, centred);
        QFETCH(QString, style);
        QFETCH(bool, shown);

        MainWindow w;
        w.show();
        // value() gives null for an unknown name, which the next check reports.
        QWidget* widget = parts(w).value(name);
        QVERIFY(widget);
        QCOMPARE(widget->metaObject()->className(), cls);
        QCOMPARE(widget->objectName(), object_name);
        // Frames, lists and plain widgets have no text to compare, so their text column is not
        // checked.
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            QCOMPARE(label->text(), text);
            QCOMPARE(label->alignment() == Qt::AlignCenter, centred);
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QCOMPARE(button->text(), text);
        }
        // Qt sets this attribute when a widget is given a font of its own. Rows with size 0
        // therefore demand that the font is inherited, not merely that it looks the same.
        QCOMPARE(widget->testAttribute(Qt::WA_SetFont), point_size != 0);
        if (point_size) {
            // family() returns the family that was asked for, so this holds even where that font
            // is not installed.
            QCOMPARE(widget->font().family(), QStringLiteral("Helvetica Neue"));
            QCOMPARE(widget->font().pointSize(), point_size);
            QCOMPARE(widget->font().weight(), bold ? QFont::Bold : QFont::Normal);
        }
        QCOMPARE(widget->styleSheet(), style);
        // isVisibleTo answers whether the widget would appear if its parent did. isVisible() would
        // be false for everything inside the hidden results area.
        QCOMPARE(widget->isVisibleTo(widget->parentWidget()), shown);
        QVERIFY(widget->toolTip().isEmpty());
    }

    void links_and_lists()
    {
        MainWindow w;
        const auto p = parts(w);
        for (const char* name : {"_update_lbl", "full_link", "share"}) {
            auto* label = qobject_cast<QLabel*>(p.value(name));
            QVERIFY2(label && label->openExternalLinks(), name);
            QCOMPARE(label->textFormat(), Qt::AutoText);
        }
        // The share line starts with plain words. If AutoText did not recognise the tag further
        // on, the label would show the raw markup instead of a link.
        QVERIFY(Qt::mightBeRichText(qobject_cast<QLabel*>(p.value("share"))->text()));
        for (QListWidget* list : {w._file_list, w._skipped_list}) {
            QCOMPARE(list->selectionMode(), QAbstractItemView::NoSelection);
            QCOMPARE(list->count(), 0);
        }
        // The property must be absent at the start, not merely false.
        QVERIFY(!w._drop_zone->property("hover").isValid());
        QCOMPARE(qobject_cast<QFrame*>(p.value("div"))->frameShape(), QFrame::HLine);
    }

    void geometry()
    {
        MainWindow w;
        w.show();
        // Positions are read only after the window is up and its layout has been applied.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const auto p = parts(w);
        // QRect::bottom() is top + height - 1, so 1 is added to get the first row below the
        // widget. With y 20 and height 30, bottom() is 49 and this gives 50; a gap of 4 then puts
        // the next widget at 54.
        auto bottom = [](QWidget* x) { return x->geometry().bottom() + 1; };

        QCOMPARE(p["title"]->y(), 20);
        QCOMPARE(p["version_lbl"]->y(), bottom(p["title"]) + 4);
        // The hidden update line takes no room.
        QCOMPARE(w._drop_zone->y(), bottom(p["version_lbl"]) + 14);
        QCOMPARE(w._drop_zone->height(), 120);
        QCOMPARE(p["or_lbl"]->y(), bottom(w._drop_zone) + 10);
        QCOMPARE(w._choose_btn->width(), 160);
        // Integer halving can be off by one: a 160 wide button at x 170 in a 500 wide window has
        // its centre at 249, while 500 / 2 is 250.
        QVERIFY(qAbs(w._choose_btn->geometry().center().x() - w.width() / 2) <= 1);
        // Nothing closes the layout: the share line ends at the bottom margin.
        QCOMPARE(bottom(p["share"]) + 20, w.height());
        QCOMPARE(p["share"]->x(), 28);
        // 56 is the left and right margins of 28 together.
        QCOMPARE(p["share"]->width(), w.width() - 56);

        // The results area shows the summary and Clear, directly under Browse.
        const int browse_bottom = bottom(w._choose_btn);
        w._results->show();
        // Resizes the window to its new size hint, so the positions below already include the
        // results area.
        w.adjustSize();
        QVERIFY(w._summary_lbl->isVisible());
        QVERIFY(w._clear_btn->isVisible());
        QVERIFY(!w._file_list->isVisible());
        QVERIFY(!w._skipped_lbl->isVisible());
        QVERIFY(!w._skipped_list->isVisible());
        QCOMPARE(w._results->y(), browse_bottom);
        // Relative to _results, so this is that widget's top margin.
        QCOMPARE(w._summary_lbl->y(), 16);
        QCOMPARE(w._clear_btn->width(), 100);
        QVERIFY(qAbs(w._clear_btn->geometry().center().x() - w._results->width() / 2) <= 1);
        QCOMPARE(w._drop_zone->height(), 120);
    }

    void never_narrower_than_500()
    {
        MainWindow w;
        w.show();
        w.adjustSize();
        QVERIFY(w.width() >= 500);
        // resize() is held to the minimum size, so asking for 200 must give exactly 500. The
        // height is left unchecked because the layout may need more than 300.
        w.resize(200, 300);
        QCOMPARE(w.width(), 500);
        w.adjustSize();
        QVERIFY(w.width() >= 500);
        QCOMPARE(w.minimumWidth(), 500);
    }

    void logo_data()
    {
        QTest::addColumn<QString>("kind"); // what lies at resources/logo.png
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("shown"); // empty: no logo row

        QTest::newRow("none") << "none" << QSize() << QSize();
        // Both pictures end up 150 wide with their proportions kept: 600x200 is divided by 4, and
        // 50x50 is multiplied by 3, so small pictures are enlarged as well.
        QTest::newRow("600x200 shown at 150x50") << "png" << QSize(600, 200) << QSize(150, 50);
        QTest::newRow("50x50 shown at 150x150") << "png" << QSize(50, 50) << QSize(150, 150);
        // A file or directory that exists but is no picture must give the same window as no logo
        // at all.
        QTest::newRow("a text file") << "text" << QSize() << QSize();
        QTest::newRow("a directory") << "dir" << QSize() << QSize();
    }

    void logo()
    {
        QFETCH(QString, kind);
        QFETCH(QSize, image);
        QFETCH(QSize, shown);

        const QString path = logo_path();
        // remove_logo() may have deleted the emptied folder, so it is made again. All of this
        // happens before the window is constructed.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        if (kind == "png") {
            QImage picture(image, QImage::Format_ARGB32);
            picture.fill(Qt::magenta);
            QVERIFY(picture.save(path, "PNG"));
        } else if (kind == "text") {
            // The file is flushed and closed when this block ends, before the window is built.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a picture\n");
        } else if (kind == "dir") {
            QVERIFY(QDir().mkpath(path));
        }

        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const auto p = parts(w);
        const QStringList items = root_items(w);
        // A default QSize is -1 by -1, which counts as empty. In that case the gap of 8 must be
        // gone too, leaving the title at the top margin.
        if (shown.isEmpty()) {
            QVERIFY(!p.contains("logo_lbl"));
            QCOMPARE(items.first(), QStringLiteral("title"));
            QCOMPARE(p["title"]->y(), 20);
            return;
        }
        auto* logo_lbl = qobject_cast<QLabel*>(p.value("logo_lbl"));
        QVERIFY(logo_lbl);
        QCOMPARE(items.mid(0, 3), QStringList({"logo_lbl", "space 8", "title"}));
        QCOMPARE(logo_lbl->pixmap().size(), shown);
        QCOMPARE(logo_lbl->alignment(), Qt::AlignCenter);
        QCOMPARE(logo_lbl->styleSheet(), TRANSPARENT);
        QCOMPARE(logo_lbl->y(), 20);
        QCOMPARE(p["title"]->y(), logo_lbl->geometry().bottom() + 1 + 8);
    }

    // The window's own sheet selects it by its class name and wins over the
    // application's transparent QWidget rule; the drop zone takes its rule.
    void style_sheet()
    {
        // Style sheets match types by this meta-object name. Moving the class into a namespace
        // would change it, and the rule checked below would silently stop applying.
        QCOMPARE(MainWindow::staticMetaObject.className(), "MainWindow");
        qApp->setStyleSheet(QString::fromUtf8(ui::STYLESHEET.data(), ui::STYLESHEET.size()));
        MainWindow w;
        QCOMPARE(w.styleSheet(), QStringLiteral("MainWindow { background-color: #0a0a14; }"));
        QVERIFY(w.autoFillBackground());
        QVERIFY(w.acceptDrops());
        QCOMPARE(w.windowTitle(), QStringLiteral("Tandrel FREE"));
        // The particles drift anywhere; the colours under them are wanted.
        if (auto* particles = w.findChild<AnimatedBackground*>())
            particles->hide();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QImage shot = w.grab().toImage();

        // This point lies inside the layout's margins, where no control covers the window's own
        // colour.
        QVERIFY2(near(pixel(shot, {3, 3}), QColor(0x0a, 0x0a, 0x14)), qPrintable(pixel(shot, {3, 3}).name()));
        // rgba(28, 28, 30, 170) over the window's #0a0a14.
        const QPoint inside = w._drop_zone->geometry().topLeft() + QPoint(20, 8);
        // An alpha of 170 out of 255 is two thirds. Red and green: 28 * 2/3 + 10 * 1/3 = 22; blue:
        // 30 * 2/3 + 20 * 1/3 = 26.7, rounded to 27. The point is near the zone's top left, away
        // from the centred icon and label.
        QVERIFY2(near(pixel(shot, inside), QColor(22, 22, 27)), qPrintable(pixel(shot, inside).name()));
    }
};

// Supplies main() and creates the application object before any case runs, which the widgets and
// qApp need. The moc file is included after it because the Q_OBJECT class is defined in this
// source file, not in a header.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
