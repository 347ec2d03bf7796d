// The particle layer inside the real main window: it covers the whole
// window at every size, lies beneath every control, and lets the pointer
// through to what is under it.
#include "ui/animated_background.h"
#include "ui/ui.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

class TestWindowLayers : public QObject {
    Q_OBJECT

    static AnimatedBackground* layer(MainWindow& w)
    {
        const auto layers = w.findChildren<AnimatedBackground*>(Qt::FindDirectChildrenOnly);
        return layers.size() == 1 ? layers.first() : nullptr;
    }

    static QPushButton* browse(MainWindow& w)
    {
        for (auto* b : w.findChildren<QPushButton*>())
            if (b->text() == QString::fromUtf8("Browse\u2026"))
                return b;
        return nullptr;
    }

private Q_SLOTS:
    void covers_the_window_at_every_size_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("as the layout asks") << QSize();
        QTest::newRow("larger") << QSize(900, 760);
        QTest::newRow("at the minimum width") << QSize(500, 300);
    }

    void covers_the_window_at_every_size()
    {
        QFETCH(QSize, size);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        if (size.isValid())
            w.resize(size);
        QCoreApplication::processEvents();

        AnimatedBackground* bg = layer(w);
        QVERIFY(bg);
        QCOMPARE(bg->geometry(), w.rect());
        QVERIFY(bg->isVisible());
        QVERIFY(bg->testAttribute(Qt::WA_TransparentForMouseEvents));

        // Beneath every sibling: lower() puts it first in the stacking order.
        QWidget* first = nullptr;
        for (QObject* child : w.children())
            if ((first = qobject_cast<QWidget*>(child)))
                break;
        QCOMPARE(first, static_cast<QWidget*>(bg));
    }

    void pointer_passes_through_to_the_controls()
    {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QPushButton* button = browse(w);
        QVERIFY(button);

        const QPoint on_button = button->mapTo(&w, button->rect().center());
        QCOMPARE(w.childAt(on_button), static_cast<QWidget*>(button));
        // A point that no control covers belongs to the window itself.
        QCOMPARE(w.childAt(QPoint(3, w.height() - 3)), nullptr);

        // A real press through the window system reaches the button; the
        // release lands off the button so no dialog opens.
        QSignalSpy pressed(button, &QPushButton::pressed);
        QSignalSpy clicked(button, &QPushButton::clicked);
        QTest::mousePress(w.windowHandle(), Qt::LeftButton, {}, on_button);
        QTest::mouseRelease(w.windowHandle(), Qt::LeftButton, {}, QPoint(3, w.height() - 3));
        QCOMPARE(pressed.count(), 1);
        QCOMPARE(clicked.count(), 0);
    }
};

QTEST_MAIN(TestWindowLayers)
#include "test_window_layers.moc"
