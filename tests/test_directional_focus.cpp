/*
 * Checks how arrow keys move the focus between laid-out controls, and how the scroll area around
 * them follows. The tests build a window, install DirectionalFocus on it, show it and wait until
 * it is active, focus a starting control and send keys through press(), which goes to whatever
 * holds the focus at that moment. The outcome is read back as an object name through
 * focusedName(), from the widgets themselves or as a scroll position. Expected names in the move
 * table follow from the fixed pixel geometry of one screen class, so changing a size there can
 * change the right answers.
 */
#include "support/test_support.h"

#include "widgets/book_grid_item.h"
#include "widgets/directional_focus.h"
#include "widgets/focus_scale_wrapper.h"
#include "widgets/path_bar.h"
#include "widgets/sort_menu_button.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Five columns of 240 take 1200 of the screen's 1280 pixels, which leaves 80 for a vertical scroll
// bar. With no spacing, row r starts at r * 320 in the content, so row 2 starts at 640.
constexpr int tileWidth = 240;
constexpr int tileHeight = 320;
constexpr int tileCount = 23; // five rows, the last one with three tiles

// A screen laid out like the library: header buttons at the right, a row of chips with the add
// button at its end, the path row with the sort button, a scrolling grid and a footer.
class Screen : public QWidget {
public:
    Screen()
    {
        // The size and the zero margins fix where things lie: the three header buttons start at x
        // 1160, 1200 and 1240, and the add button spans 1100 to 1280. The move table depends on
        // these positions.
        setFixedSize(1280, 740);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        auto *header = new QHBoxLayout;
        header->setSpacing(0);
        header->addWidget(new QLabel(QStringLiteral("Pelloro Zorvia")), 1);
        for (int i = 0; i < 3; ++i) {
            auto *button = new QToolButton;
            button->setObjectName(QStringLiteral("header%1").arg(i));
            button->setFocusPolicy(Qt::StrongFocus);
            button->setFixedSize(40, 40);
            header->addWidget(button);
        }
        column->addLayout(header);

        auto *chips = new QHBoxLayout;
        chips->setSpacing(0);
        for (int i = 0; i < 5; ++i) {
            auto *chip = new FocusScaleWrapper(new QLabel(QStringLiteral("源%1").arg(i)), [] {}, 72, nullptr, 20);
            chip->setObjectName(QStringLiteral("chip%1").arg(i));
            chip->setFixedSize(160, 64);
            chips->addWidget(chip);
        }
        // The stretch opens a gap between the last chip, ending at 800, and the add button at
        // 1100, so Right has to cross empty space in that row.
        chips->addStretch(1);
        auto *add = new FocusScaleWrapper(new QLabel(QStringLiteral("添加源")), [] {}, 72, nullptr, 20);
        add->setObjectName(QStringLiteral("add"));
        add->setFixedSize(180, 64);
        chips->addWidget(add);
        column->addLayout(chips);

        auto *pathRow = new QHBoxLayout;
        auto *path = new PathBar(QStringLiteral("/sub"), [] {});
        // The name sits on the bar while the focus goes to the button inside it; named() steps
        // down to that button and focusedName() climbs back up to this name.
        path->setObjectName(QStringLiteral("path"));
        pathRow->addWidget(path, 1);
        auto *sort = new SortMenuButton(SortType::name, [](SortType) {});
        sort->setObjectName(QStringLiteral("sort"));
        pathRow->addWidget(sort);
        column->addLayout(pathRow);

        area = new QScrollArea;
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        auto *content = new QWidget;
        auto *contentColumn = new QVBoxLayout(content);
        contentColumn->setContentsMargins(0, 0, 0, 0);
        contentColumn->setSpacing(0);
        auto *grid = new QGridLayout;
        grid->setSpacing(0);
        // Packs the tiles to the top left; otherwise the grid would spread the spare width over
        // its columns and tile1 would no longer span 240 to 480.
        grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        for (int i = 0; i < tileCount; ++i) {
            auto *tile = new BookGridItem(QStringLiteral("Book %1").arg(i), QString(), QStringLiteral("PDF"), false, [] {});
            tile->setObjectName(QStringLiteral("tile%1").arg(i));
            tile->setFixedSize(tileWidth, tileHeight);
            // Filled row by row: tile 22 lands in row 4, column 2, and the last two columns of
            // that row stay empty.
            grid->addWidget(tile, i / 5, i % 5);
            tiles << tile;
        }
        contentColumn->addLayout(grid);
        footer = new QWidget;
        footer->setObjectName(QStringLiteral("footer"));
        footer->setFocusPolicy(Qt::StrongFocus);
        footer->setFixedHeight(80);
        contentColumn->addWidget(footer);
        contentColumn->addSpacing(60);
        area->setWidget(content);
        column->addWidget(area, 1);

        DirectionalFocus::install(this);
    }

    QWidget *named(const QString &name) const
    {
        auto *w = findChild<QWidget *>(name);
        if (auto *bar = qobject_cast<PathBar *>(w))
            return bar->goUpButton();
        return w;
    }

    QScrollArea *area = nullptr;
    QWidget *footer = nullptr;
    QList<BookGridItem *> tiles;
};

// A control that uses the arrow keys itself (like a timeline or a page view).
class ArrowUser : public QWidget {
public:
    ArrowUser()
    {
        setFocusPolicy(Qt::StrongFocus);
        setMinimumSize(80, 30);
    }
    // Key codes of presses in order of arrival; releases are not recorded, so one press() adds at
    // most one entry.
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        keys << event->key();
        event->accept();
    }
};

// The name of the control that has the focus: the nearest named part of the screen around it.
QString focusedName()
{
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        const QString name = w->objectName();
        // These names would otherwise end the climb too early; Qt gives its internal widgets names
        // such as qt_scrollarea_viewport.
        if (!name.isEmpty() && !name.startsWith(QLatin1String("zv")) && !name.startsWith(QLatin1String("qt_")))
            return name;
    }
    return QStringLiteral("<none>");
}

// Sends one full keystroke to the focused widget. A failed check here only leaves this function,
// so the test that called it runs on, already marked as failed.
void press(Qt::Key code, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = QApplication::focusWidget();
    QVERIFY(target);
    QTest::simulateEvent(target, true, code, modifiers, QString(), false);
    // The press may have moved the focus, so the release goes to the widget that holds it now, as
    // with a real keyboard; nothing is sent if none does.
    if (QPointer<QWidget> still = QApplication::focusWidget())
        QTest::simulateEvent(still, false, code, modifiers, QString(), false);
}

// Goes negative once the widget's top is scrolled out above: a top at 640 with the bar at 840
// gives -200. The widget must be a descendant of the viewport.
int topInViewport(QScrollArea *area, QWidget *w)
{
    return w->mapTo(area->viewport(), QPoint(0, 0)).y();
}

// Focus exists only in the active window; without the wait QApplication::focusWidget() could still
// be null when press() checks it.
void showActive(QWidget &window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

// Lets the focus wrapper's after-frame margin rule and its scroll animation finish.
void settle(QScrollBar *bar)
{
    // -1 lies below the bar's range, so there is at least one wait of 200 ms. The loop ends when
    // the value is unchanged across a wait, or after 50 rounds, about 10 seconds.
    int last = -1;
    for (int i = 0; i < 50 && bar->value() != last; ++i) {
        last = bar->value();
        QTest::qWait(200);
    }
}

} // namespace

class TestDirectionalFocus : public QObject {
    Q_OBJECT
private slots:
    void moves_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("keys"); // U D L R
        QTest::addColumn<QString>("expected");
        QTest::newRow("chip to the right") << "chip0" << "R" << "chip1";
        QTest::newRow("chip to the left") << "chip2" << "L" << "chip1";
        QTest::newRow("last chip to add button") << "chip4" << "R" << "add";
        QTest::newRow("add button is the row's end") << "add" << "R" << "add";
        QTest::newRow("first chip is the row's start") << "chip0" << "L" << "chip0";
        QTest::newRow("along all chips") << "chip0" << "RRRRR" << "add";
        QTest::newRow("chip down to the go-up button") << "chip0" << "D" << "path";
        // chip2's middle is at x 400, under which tile1 spans 240 to 480; the path row in between
        // is passed over.
        QTest::newRow("middle chip down to the tile below") << "chip2" << "D" << "tile1";
        QTest::newRow("chip up to the header") << "chip0" << "U" << "header0";
        QTest::newRow("header down to add button") << "header2" << "D" << "add";
        // The add button's middle is at 1190: header0's is 10 pixels away at 1180, header1's 30
        // away at 1220.
        QTest::newRow("add button up to nearest header button") << "add" << "U" << "header0";
        QTest::newRow("header row left") << "header2" << "LL" << "header0";
        QTest::newRow("header row ends") << "header0" << "L" << "header0";
        QTest::newRow("go-up to sort") << "path" << "R" << "sort";
        QTest::newRow("sort to go-up") << "sort" << "L" << "path";
        QTest::newRow("go-up down to first tile") << "path" << "D" << "tile0";
        QTest::newRow("sort down to last column") << "sort" << "D" << "tile4";
        QTest::newRow("sort up to add button") << "sort" << "U" << "add";
        QTest::newRow("go-up up to first chip") << "path" << "U" << "chip0";
        QTest::newRow("tile right") << "tile0" << "R" << "tile1";
        QTest::newRow("tile row end") << "tile4" << "R" << "tile4";
        QTest::newRow("tile row start") << "tile5" << "L" << "tile5";
        QTest::newRow("tile down") << "tile0" << "D" << "tile5";
        QTest::newRow("tile up") << "tile7" << "U" << "tile2";
        QTest::newRow("two rows down") << "tile6" << "DD" << "tile16";
        QTest::newRow("first tile up to go-up") << "tile0" << "U" << "path";
        QTest::newRow("last column up to sort") << "tile4" << "U" << "sort";
        QTest::newRow("middle column up to chip above") << "tile2" << "U" << "chip3";
        QTest::newRow("last row down to footer") << "tile21" << "D" << "footer";
        // Tile 19 is in row 3, column 4, and the last row ends at column 2, so nothing but the
        // footer lies straight below.
        QTest::newRow("no tile below goes to footer") << "tile19" << "D" << "footer";
        QTest::newRow("footer up to nearest last-row tile") << "footer" << "U" << "tile22";
        QTest::newRow("footer is the end") << "footer" << "D" << "footer";
        // Passes path, tile0, tile1 and tile2 before it goes up to chip3; the way up depends on
        // the column reached, not on the chip the walk started from.
        QTest::newRow("path row into the grid and up again") << "chip0" << "DDRRU" << "chip3";
    }
    void moves()
    {
        QFETCH(QString, start);
        QFETCH(QString, keys);
        QFETCH(QString, expected);
        Screen screen;
        showActive(screen);
        QWidget *first = screen.named(start);
        QVERIFY(first);
        first->setFocus();
        QCOMPARE(focusedName(), start);
        for (QChar k : keys) {
            const Qt::Key code = k == 'U' ? Qt::Key_Up : k == 'D' ? Qt::Key_Down : k == 'L' ? Qt::Key_Left : Qt::Key_Right;
            press(code);
        }
        QCOMPARE(focusedName(), expected);
    }

    void focusedControlKeepsArrowsItUses()
    {
        QWidget root;
        auto *grid = new QGridLayout(&root);
        auto *edit = new QLineEdit(QStringLiteral("abc"));
        auto *right = new QPushButton(QStringLiteral("right"));
        auto *below = new QPushButton(QStringLiteral("below"));
        auto *keeper = new ArrowUser;
        // This property is what lets the arrows reach the control instead of moving the focus.
        keeper->setProperty(DirectionalFocus::keepsArrowsProperty, true);
        grid->addWidget(edit, 0, 0);
        grid->addWidget(right, 0, 1);
        grid->addWidget(below, 1, 0);
        grid->addWidget(keeper, 1, 1);
        DirectionalFocus::install(&root);
        showActive(root);

        edit->setFocus();
        edit->setCursorPosition(3);
        press(Qt::Key_Left); // the cursor moves, the focus stays
        QVERIFY(edit->hasFocus());
        QCOMPARE(edit->cursorPosition(), 2);
        press(Qt::Key_Right);
        QCOMPARE(edit->cursorPosition(), 3);
        QVERIFY(edit->hasFocus());
        press(Qt::Key_Right, Qt::ShiftModifier); // selection keys are never taken
        QVERIFY(edit->hasFocus());
        press(Qt::Key_Right); // at the end the arrow moves on
        QVERIFY(right->hasFocus());

        edit->setFocus();
        press(Qt::Key_Down); // a line edit leaves Up/Down unused
        QVERIFY(below->hasFocus());

        keeper->setFocus();
        press(Qt::Key_Up);
        press(Qt::Key_Left);
        QVERIFY(keeper->hasFocus());
        QCOMPARE(keeper->keys, (QList<int>{Qt::Key_Up, Qt::Key_Left}));
    }

    // A screen that holds the focus itself (as a pushed route does) hands it to its top-left
    // control on the first arrow.
    void focusedScreenStartsAtTheTopLeft()
    {
        QWidget root;
        root.setFocusPolicy(Qt::StrongFocus);
        auto *grid = new QGridLayout(&root);
        auto *topLeft = new QPushButton(QStringLiteral("top left"));
        auto *topRight = new QPushButton(QStringLiteral("top right"));
        auto *below = new QPushButton(QStringLiteral("below"));
        grid->addWidget(topLeft, 0, 0);
        grid->addWidget(topRight, 0, 1);
        grid->addWidget(below, 1, 0);
        DirectionalFocus::install(&root);
        showActive(root);
        root.setFocus();
        QCOMPARE(QApplication::focusWidget(), &root);
        // Even Down goes to the top-left button first; only the second press moves from there to
        // "below".
        press(Qt::Key_Down);
        QVERIFY(topLeft->hasFocus());
        press(Qt::Key_Down);
        QVERIFY(below->hasFocus());
    }

    // A band that adjusts along a line keeps Left/Right and passes Up/Down on; a named
    // neighbour wins over the nearest control while it can take the focus.
    void horizontalKeeperAndNamedNeighbours()
    {
        QWidget root;
        // The width puts "middle" under the band's centre and the other two near the edges, so a
        // named target and the nearest one differ.
        root.setFixedSize(900, 300);
        auto *column = new QVBoxLayout(&root);
        auto *top = new QPushButton(QStringLiteral("top"));
        auto *band = new ArrowUser;
        band->setProperty(DirectionalFocus::keepsHorizontalArrowsProperty, true);
        auto *row = new QHBoxLayout;
        auto *first = new QPushButton(QStringLiteral("first"));
        auto *middle = new QPushButton(QStringLiteral("middle"));
        auto *last = new QPushButton(QStringLiteral("last"));
        row->addWidget(first);
        row->addStretch(1);
        row->addWidget(middle);
        row->addStretch(1);
        row->addWidget(last);
        column->addWidget(top, 0, Qt::AlignLeft);
        column->addWidget(band, 1);
        column->addLayout(row);
        // The callback reads this variable by reference at each move, so reassigning it below
        // changes the neighbour without another setNeighbour() call.
        QWidget *named = first;
        DirectionalFocus::install(&root)->setNeighbour(band, DirectionalFocus::Direction::down,
                                                       [&named] { return named; });
        showActive(root);

        band->setFocus();
        press(Qt::Key_Left);
        press(Qt::Key_Right);
        QVERIFY(band->hasFocus());
        QCOMPARE(band->keys, (QList<int>{Qt::Key_Left, Qt::Key_Right}));
        press(Qt::Key_Down);
        QVERIFY(first->hasFocus()); // named, though "middle" lies nearest the band's middle
        press(Qt::Key_Up);
        QVERIFY(band->hasFocus());
        press(Qt::Key_Up);
        QVERIFY(top->hasFocus());
        QCOMPARE(band->keys.size(), 2);

        named = last;
        band->setFocus();
        press(Qt::Key_Down);
        QVERIFY(last->hasFocus());
        // One that cannot take the focus now: the nearest instead.
        last->setEnabled(false);
        // Disabling a focused widget makes Qt move the focus on, so the band has to be focused
        // again.
        band->setFocus();
        press(Qt::Key_Down);
        QVERIFY(middle->hasFocus());
    }

    void noDoubleInstall()
    {
        QWidget root;
        auto *a = DirectionalFocus::install(&root);
        QCOMPARE(DirectionalFocus::install(&root), a);
    }

    void movingUpLeavesTheMargin_data()
    {
        // Offset of the row-2 tile's top inside the viewport before pressing Up from row 3
        // (negative: above the visible part).
        QTest::addColumn<int>("rowTopInView");
        QTest::newRow("tile above the view") << -200;
        QTest::newRow("tile cut at the top edge") << -10;
        QTest::newRow("tile at the top edge") << 0;
        QTest::newRow("tile just inside the top") << 30;
    }
    void movingUpLeavesTheMargin()
    {
        QFETCH(int, rowTopInView);
        Screen screen;
        showActive(screen);
        QScrollBar *bar = screen.area->verticalScrollBar();
        BookGridItem *from = screen.tiles[15];
        BookGridItem *to = screen.tiles[10];
        from->setFocus();
        // Focusing tile 15 can start scrolling of its own; it must end before the bar is set by
        // hand, or it would overwrite that position.
        settle(bar);
        const int rowTop = to->mapTo(screen.area->widget(), QPoint(0, 0)).y();
        // With the row at 640, an offset of -200 sets the bar to 840 and 30 sets it to 610.
        bar->setValue(rowTop - rowTopInView);
        QCOMPARE(topInViewport(screen.area, to), rowTopInView);

        press(Qt::Key_Up);
        QCOMPARE(focusedName(), QStringLiteral("tile10"));
        // Every starting offset must end with 72 pixels above the tile, so the bar stops at 640 -
        // 72 = 568. The retry gives the scroll animation time.
        QTRY_COMPARE(topInViewport(screen.area, to), 72);
        QCOMPARE(bar->value(), rowTop - 72);
    }

    void movingUpAtTheStartLeavesLess()
    {
        Screen screen;
        showActive(screen);
        QScrollBar *bar = screen.area->verticalScrollBar();
        screen.tiles[5]->setFocus();
        settle(bar);
        bar->setValue(300);
        press(Qt::Key_Up);
        QCOMPARE(focusedName(), QStringLiteral("tile0"));
        // Row 0 starts at 0, so the margin would need a bar value of -72; the range stops at 0 and
        // the tile sits flush with the top.
        QTRY_COMPARE(bar->value(), 0);
        QCOMPARE(topInViewport(screen.area, screen.tiles[0]), 0);
    }

    void movingDownRevealsTheWholeTile()
    {
        Screen screen;
        showActive(screen);
        QScrollBar *bar = screen.area->verticalScrollBar();
        const int viewport = screen.area->viewport()->height();
        // Header and chips alone take 104 of the 740 pixels, leaving at most 636 against the 640
        // two rows need.
        QVERIFY(viewport < 2 * tileHeight); // the second row starts cut off
        screen.tiles[0]->setFocus();
        settle(bar);
        QCOMPARE(bar->value(), 0);
        press(Qt::Key_Down);
        // Tile 5 ends at 640, so the 72 pixels of clearance put the bar at 712 minus the viewport
        // height.
        QCOMPARE(focusedName(), QStringLiteral("tile5"));
        // Whole, with the same clearance below it.
        QTRY_COMPARE(viewport - (topInViewport(screen.area, screen.tiles[5]) + tileHeight), 72);

        // Down to the footer shows the footer entirely.
        for (int i = 0; i < 4; ++i)
            press(Qt::Key_Down);
        QCOMPARE(focusedName(), QStringLiteral("footer"));
        // Read once without a retry, so the footer must already be in view when press() returns.
        const int footerTop = topInViewport(screen.area, screen.footer);
        QVERIFY(footerTop >= 0);
        QVERIFY(footerTop + screen.footer->height() <= viewport);
    }
};

ZV_TEST_MAIN(TestDirectionalFocus)
#include "test_directional_focus.moc"
