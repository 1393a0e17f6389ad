#include "support/home_window.h"
#include "support/test_support.h"

#include "pages/library_home_page.h"
#include "widgets/book_grid_item.h"
#include "widgets/book_grid_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

using zvtest::focused;

// One key press (a repeat when held) sent to the focus, then the event loop runs briefly.
void pressKey(Qt::Key key, bool repeat = false)
{
    QWidget *target = focused();
    QVERIFY2(target, "no widget has the focus");
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
    QApplication::sendEvent(target, &event);
    QCoreApplication::processEvents();
}

} // namespace

// A long folder: the grid holds widgets only near the view, and Home, End, the paging keys and a
// held arrow take the focus anywhere in it.
class TestLibraryGrid : public QObject {
    Q_OBJECT

    static constexpr int bookCount = 2000;
    QTemporaryDir _books;
    std::unique_ptr<zvtest::HomeWindow> _window;

    LibraryHomePage *home() const { return _window->home(); }
    BookGridView *grid() const { return home()->grid(); }

    int focusedIndex() const { return grid()->indexOf(focused()); }

    // The tile of a position lies wholly inside the scroll area's viewport.
    bool inView(int index) const
    {
        BookGridItem *tile = grid()->tileAt(index);
        if (!tile)
            return false;
        QWidget *viewport = home()->contentArea()->viewport();
        const QRect box(tile->mapTo(viewport, QPoint(0, 0)), tile->size());
        return viewport->rect().contains(box);
    }

    void settle()
    {
        // The margin scroll runs one frame after the focus and animates for 140 ms.
        QTest::qWait(250);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_books.isValid());
        QVERIFY(zvtest::writeEmptyBooks(_books.path(), bookCount));
    }

    void init()
    {
        _window = std::make_unique<zvtest::HomeWindow>(QSize(1280, 1600));
        QVERIFY(_window->exposed());
        QVERIFY(_window->showFolder(_books.path()));
        QTRY_COMPARE(grid()->count(), bookCount);
        home()->gridFocusNode(0)->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(focusedIndex(), 0);
    }

    void cleanup() { _window.reset(); }

    // Widgets for what is near the view only, the texts of their own positions, and the same
    // few widgets reused as the view moves.
    void gridCostsWhatIsVisible()
    {
        QCOMPARE(home()->tiles().first()->title(), QStringLiteral("Book 00000"));
        const int made = grid()->pooledTileCount();
        QVERIFY2(made < 150, qPrintable(QString::number(made)));
        QVERIFY(grid()->tileAt(bookCount - 1) == nullptr);
        QScrollBar *bar = home()->contentArea()->verticalScrollBar();
        for (int step = 0; step < 20; ++step) {
            bar->setValue(bar->maximum() * step / 19);
            QCoreApplication::processEvents();
        }
        QVERIFY2(grid()->pooledTileCount() <= made + 2 * grid()->columns() * (BookGridView::bufferRows + 2),
                 qPrintable(QString::number(grid()->pooledTileCount())));
        for (BookGridItem *tile : home()->tiles()) {
            const int index = grid()->indexOf(tile);
            QCOMPARE(tile->title(), QStringLiteral("Book %1").arg(index, 5, 10, QLatin1Char('0')));
            QCOMPARE(tile->geometry(), grid()->tileRect(index));
        }
        QVERIFY(grid()->tileAt(bookCount - 1) != nullptr);
        // The focused tile kept its place while far out of view.
        QCOMPARE(focusedIndex(), 0);
    }

    void pagingKeys_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("expected"); // -1: one screen of rows below start
        QTest::newRow("End") << 0 << QList<int>{Qt::Key_End} << bookCount - 1;
        QTest::newRow("End then Home") << 0 << QList<int>{Qt::Key_End, Qt::Key_Home} << 0;
        QTest::newRow("Page Down keeps the column") << 2 << QList<int>{Qt::Key_PageDown} << -1;
        QTest::newRow("Channel Down is Page Down") << 2 << QList<int>{Qt::Key_ChannelDown} << -1;
        QTest::newRow("Page Down then Page Up") << 2 << QList<int>{Qt::Key_PageDown, Qt::Key_PageUp} << 2;
        QTest::newRow("Page Up on the first screen goes to the first row") << 12 << QList<int>{Qt::Key_PageUp} << 2;
        QTest::newRow("Page Down on the last screen goes to the last tile")
            << bookCount - 8 << QList<int>{Qt::Key_PageDown} << bookCount - 1;
    }

    void pagingKeys()
    {
        QFETCH(int, start);
        QFETCH(QList<int>, keys);
        QFETCH(int, expected);
        home()->gridFocusNode(start)->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(focusedIndex(), start);
        settle();
        const int page = grid()->rowsPerPage() * grid()->columns();
        QVERIFY(page >= 2 * grid()->columns());
        if (expected < 0)
            expected = start + page;
        for (int key : keys)
            pressKey(Qt::Key(key));
        QCOMPARE(focusedIndex(), expected);
        QCOMPARE(focused(), home()->gridFocusNode(expected));
        settle();
        QVERIFY2(inView(expected), qPrintable(QString::number(expected)));
    }

    // Paging from the first tile to the last takes a screen per press and ends on the last tile.
    void pageDownReachesTheEnd()
    {
        const int page = grid()->rowsPerPage() * grid()->columns();
        int presses = 0;
        while (focusedIndex() != bookCount - 1 && presses < bookCount) {
            const int before = focusedIndex();
            pressKey(Qt::Key_PageDown, presses > 0);
            ++presses;
            QCOMPARE(focusedIndex(), qMin(before + page, bookCount - 1));
        }
        QCOMPARE(presses, (bookCount - 1 + page - 1) / page);
        settle();
        QVERIFY(inView(bookCount - 1));
    }

    // A held arrow moves one row per repeat and keeps up: the focus is where the repeats say
    // at every step, and the focused tile comes into view.
    void heldDownKeepsUp()
    {
        const int repeats = 150;
        for (int i = 0; i < repeats; ++i) {
            pressKey(Qt::Key_Down, i > 0);
            QCOMPARE(focusedIndex(), (i + 1) * grid()->columns());
        }
        settle();
        QVERIFY(inView(repeats * grid()->columns()));
        for (int i = 0; i < 3; ++i)
            pressKey(Qt::Key_Up, i > 0);
        QCOMPARE(focusedIndex(), (repeats - 3) * grid()->columns());
    }

    // The rule on its own.
    void pagingTargets_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("target");
        QTest::newRow("Home") << int(Qt::Key_Home) << 37 << 100 << 3 << 0;
        QTest::newRow("End") << int(Qt::Key_End) << 3 << 100 << 3 << 99;
        QTest::newRow("Page Down") << int(Qt::Key_PageDown) << 3 << 100 << 3 << 18;
        QTest::newRow("Page Down past the end") << int(Qt::Key_PageDown) << 88 << 100 << 3 << 99;
        QTest::newRow("Page Up") << int(Qt::Key_PageUp) << 38 << 100 << 3 << 23;
        QTest::newRow("Page Up past the start") << int(Qt::Key_PageUp) << 13 << 100 << 3 << 3;
        QTest::newRow("Channel Up") << int(Qt::Key_ChannelUp) << 38 << 100 << 3 << 23;
        QTest::newRow("a screen of no rows is one row") << int(Qt::Key_PageDown) << 3 << 100 << 0 << 8;
        QTest::newRow("no focus in the grid") << int(Qt::Key_End) << -1 << 100 << 3 << -1;
        QTest::newRow("other key") << int(Qt::Key_Down) << 3 << 100 << 3 << -1;
        QTest::newRow("empty grid") << int(Qt::Key_Home) << 0 << 0 << 3 << -1;
    }

    void pagingTargets()
    {
        QFETCH(int, key);
        QFETCH(int, current);
        QFETCH(int, count);
        QFETCH(int, rows);
        QFETCH(int, target);
        QCOMPARE(LibraryHomePage::gridPagingTarget(key, current, count, LibraryHomePage::columns, rows), target);
    }
};

QTEST_MAIN(TestLibraryGrid)
#include "test_library_grid.moc"
