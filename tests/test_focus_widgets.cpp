/*
 * Checks, in shown windows, how the focus wrapper, the book tile, the path bar and the sort button
 * react to focus, keys, clicks and painting. A typical test builds a window on the stack, adds
 * widgets through a layout, waits in showActive(), moves the focus, then sends keys or grabs
 * pixels. Activation has to come first, because Qt gives keyboard focus only inside the active
 * window. Highlights, scrolling and menu closing finish later in the event loop, so they are
 * awaited with the QTRY macros, while activation counts are compared straight after the key. As
 * the window, KeyRecorder shows which presses the widgets left unconsumed.
 */
#include "support/test_support.h"

#include "core/app_theme.h"
#include "widgets/book_grid_item.h"
#include "widgets/focus_scale_wrapper.h"
#include "widgets/path_bar.h"
#include "widgets/sort_menu_button.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

// Records the key presses that reach it, i.e. that the controls inside left unconsumed.
class KeyRecorder : public QWidget {
public:
    // Key codes in order of arrival. Auto-repeats are stored like first presses, releases are not
    // stored at all.
    QList<int> pressed;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        pressed << event->key();
        // Accepting ends the propagation here, so a press is recorded once and goes no further up.
        event->accept();
    }
};

// A real, spontaneous key event through the application, as the window system delivers it.
void key(QWidget *target, bool press, Qt::Key code, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
         bool autoRepeat = false)
{
    // The event goes to the target itself, whichever widget holds the focus. If the target ignores
    // it, QApplication offers it to the parents in turn, which is how a leftover press reaches a
    // KeyRecorder window.
    QTest::simulateEvent(target, press, code, modifiers, QString(), autoRepeat);
}

// A child with a preferred size only: the wrapper must be free to lay it out bigger.
QLabel *makeChild(const QString &text)
{
    auto *label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    // Makes the label paint its own background, so a grabbed image shows the child's area as a
    // filled surface.
    label->setAutoFillBackground(true);
    return label;
}

// Tells whether a grabbed pixel is close to the dark theme's primary colour. Each channel may
// differ by up to 39, which leaves room for blending at the edge, and the alpha limit turns down a
// faint, see-through tint of the same hue.
bool isPrimaryLike(QColor c)
{
    const QColor primary = AppTheme::darkTheme().primary;
    return c.alpha() > 200 && qAbs(c.red() - primary.red()) < 40 && qAbs(c.green() - primary.green()) < 40
        && qAbs(c.blue() - primary.blue()) < 40;
}

// Shows the window and waits until it is active; without that, setFocus() would not give a widget
// the real keyboard focus. The macro's early return leaves just this helper: a failed wait is
// recorded against the running test, and the caller carries on.
void showActive(QWidget &window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

// Writes a single-coloured cover image and returns its path, or an empty string when saving fails.
// An empty path looks like a book without a cover, so a test that expects the cover's picture then
// fails.
QString writePng(const QString &path, const QColor &color, QSize size = QSize(60, 80))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    if (!image.save(path, "PNG"))
        return {};
    return path;
}

} // namespace

// Qt Test runs the private slots as test functions. A slot whose name ends in _data fills a table
// first, and the slot of the same name without the suffix then runs once per row. Widgets added to
// a window's layout become its children and are deleted with it at the end of the test.
class TestFocusWidgets : public QObject {
    Q_OBJECT
private slots:
    // Follows one wrapper from rest to focus and back, first by its reported geometry and then by
    // its pixels. The second wrapper is there to take the focus away, as one has to be focused
    // while the other rests.
    void wrapperGrowsAndGlowsWhileFocused()
    {
        KeyRecorder window;
        auto *row = new QHBoxLayout(&window);
        auto *a = new FocusScaleWrapper(makeChild("A"), [] {}, 72, nullptr, 12);
        auto *b = new FocusScaleWrapper(makeChild("B"), [] {}, 72, nullptr, 20);
        // The outer size is fixed, so any change in the child's size comes from the highlight and
        // not from the layout sharing out space.
        a->setFixedSize(224, 144);
        b->setFixedSize(224, 144);
        row->addWidget(a);
        row->addWidget(b);
        showActive(window);
        b->setFocus(); // activation focused the first control
        // Comparing a double with 0.0 passes only at exactly zero, so this waits until the fade
        // has fully ended. The resting size read next would otherwise be taken in the middle of
        // the animation and spoil the later comparisons.
        QTRY_COMPARE(a->highlightProgress(), 0.0);
        const QSize restingChild = a->child()->size();
        QVERIFY(!a->isFocused());
        QCOMPARE(a->highlightProgress(), 0.0);

        a->setFocus();
        QVERIFY(a->isFocused());
        QTRY_COMPARE(a->highlightProgress(), 1.0);
        QCOMPARE(a->currentScale(), 1.06);
        QCOMPARE(b->highlightProgress(), 0.0);
        // The child is laid out 6 % bigger around the same centre.
        const QSize grown = a->child()->size();
        const int border = int(FocusScaleWrapper::borderWidth);
        // The scale applies to the box including its border, while the border keeps its width, so
        // the border is added before scaling and taken off afterwards. With a child 200 wide and a
        // border of 3, for example, 206 * 1.06 = 218.36 rounds to 218, and 218 - 6 gives 212.
        const int expectedWidth = qRound((restingChild.width() + 2 * border) * 1.06) - 2 * border;
        QVERIFY2(qAbs(grown.width() - expectedWidth) <= 1,
                 qPrintable(QStringLiteral("%1 -> %2").arg(restingChild.width()).arg(grown.width())));
        QVERIFY(grown.height() > restingChild.height());
        // The grown box has to stay within the wrapper's own rectangle, since grab() renders just
        // that area and the pixel checks below sample it.
        QVERIFY(a->rect().contains(a->decorationRect().toRect()));

        // What is painted: the primary border at the box's edge and the glow below it.
        QImage focusedImage = a->grab().toImage();
        const QRectF box = a->decorationRect();
        // One pixel in from the left edge, at half height, lands on the border and keeps clear of
        // the corners.
        const QPoint borderPoint(int(box.left()) + 1, int(box.center().y()));
        QVERIFY2(isPrimaryLike(focusedImage.pixelColor(borderPoint)),
                 qPrintable(focusedImage.pixelColor(borderPoint).name(QColor::HexArgb)));
        // Three pixels below the box the border has ended, so what is left there is the glow. Its
        // exact strength is not fixed; it has to be bluish and visibly brighter than black.
        const QColor glow = focusedImage.pixelColor(int(box.center().x()), int(box.bottom()) + 3);
        QVERIFY2(glow.blue() > glow.red() && glow.blue() > 20, qPrintable(glow.name(QColor::HexArgb)));

        b->setFocus();
        QTRY_COMPARE(a->highlightProgress(), 0.0);
        QVERIFY(!a->isFocused());
        QVERIFY(b->isFocused());
        QCOMPARE(a->child()->size(), restingChild);
        const QImage restingImage = a->grab().toImage();
        // Samples the same point as in the focused image, so a ring that stayed behind after the
        // fade would be caught here.
        QVERIFY(!isPrimaryLike(restingImage.pixelColor(borderPoint)));
    }

    // A child of fixed size (the editor's icon buttons) cannot grow: it stays in the middle of
    // its ring, focused or not, instead of hanging at the ring's top left.
    void fixedSizeChildStaysCentred()
    {
        KeyRecorder window;
        auto *row = new QHBoxLayout(&window);
        QWidget *child = makeChild("A");
        child->setFixedSize(60, 48);
        auto *a = new FocusScaleWrapper(child, [] {}, 72, nullptr, 24);
        auto *b = new FocusScaleWrapper(makeChild("B"), [] {}, 72, nullptr, 12);
        row->addWidget(a, 0, Qt::AlignVCenter);
        row->addWidget(b);
        showActive(window);
        // Visits the resting state first and the focused one second, so the same centring check
        // covers both ends of the animation.
        for (QWidget *focused : {static_cast<QWidget *>(b), static_cast<QWidget *>(a)}) {
            focused->setFocus();
            QTRY_COMPARE(a->highlightProgress(), focused == a ? 1.0 : 0.0);
            QCOMPARE(child->size(), QSize(60, 48));
            // QRectF keeps the true centre. For a 60 by 48 child at the origin it gives (30, 24),
            // where the integer QRect::center() would give (29, 23) and use up the one pixel of
            // tolerance allowed below.
            const QPointF offset = QRectF(child->geometry()).center() - a->decorationRect().center();
            QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1,
                     qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        }
    }

    // A child filled with blue (a blue button, the selected chip) gets a white ring: at the
    // box's edge the focused wrapper shows white, not the primary blue that would vanish.
    void ringContrastsWithABlueChild()
    {
        KeyRecorder window;
        auto *row = new QHBoxLayout(&window);
        auto *child = new QWidget;
        child->setAutoFillBackground(true);
        QPalette palette = child->palette();
        // The channels are red 37, green 99 and blue 235, which is why the check of the inner
        // pixel asks for blue above 200 and red below 80.
        palette.setColor(QPalette::Window, QColor(0xFF2563EBu));
        child->setPalette(palette);
        auto *a = new FocusScaleWrapper(child, [] {}, 72, nullptr, 12);
        auto *b = new FocusScaleWrapper(makeChild("B"), [] {}, 72, nullptr, 12);
        a->setFixedSize(224, 144);
        b->setFixedSize(224, 144);
        // Replaces the ring colour for this wrapper alone; the expected white comes from this call
        // and not from the wrapper noticing the child's colour.
        a->setRingColour(Qt::white);
        row->addWidget(a);
        row->addWidget(b);
        showActive(window);
        a->setFocus();
        QTRY_COMPARE(a->highlightProgress(), 1.0);
        const QImage shot = a->grab().toImage();
        const QRectF box = a->decorationRect();
        const QColor edge = shot.pixelColor(int(box.left()) + 1, int(box.center().y()));
        QVERIFY2(edge.red() > 200 && edge.green() > 200 && edge.blue() > 200, qPrintable(edge.name()));
        // Inside it, the child's blue.
        const QColor inside = shot.pixelColor(int(box.center().x()), int(box.center().y()));
        QVERIFY2(inside.blue() > 200 && inside.red() < 80, qPrintable(inside.name()));
        b->setFocus();
        QTRY_COMPARE(a->highlightProgress(), 0.0);
        // Uses the box measured while focused, so the point is the very one that was white a
        // moment ago. Red below 150 rules out a white ring that has not faded.
        const QColor resting = a->grab().toImage().pixelColor(int(box.left()) + 1, int(box.center().y()));
        QVERIFY2(resting.red() < 150, qPrintable(resting.name()));
    }

    // A wrapper counts as focused when the focus is on any descendant, here a line edit two levels
    // down, and stops counting once the focus moves to a sibling.
    void focusInsideTheChildCounts()
    {
        // A wrapper around a container whose own control takes the focus (e.g. a button).
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *inner = new QWidget;
        auto *innerLayout = new QVBoxLayout(inner);
        auto *edit = new QLineEdit;
        innerLayout->addWidget(edit);
        auto *wrapper = new FocusScaleWrapper(inner, [] {});
        auto *other = new QLineEdit;
        layout->addWidget(wrapper);
        layout->addWidget(other);
        // The spy has to exist before the window is activated, as activation may already focus
        // something inside the wrapper and emit the first change.
        QSignalSpy changes(wrapper, &FocusScaleWrapper::focusedChanged);
        showActive(window);
        edit->setFocus();
        QVERIFY(wrapper->isFocused());
        QTRY_COMPARE(wrapper->highlightProgress(), 1.0);
        other->setFocus();
        QVERIFY(!wrapper->isFocused());
        // One change for the focus coming in and one for it leaving. If activation focuses the
        // wrapper first and the edit takes over afterwards, that move stays inside and must not
        // add a third.
        QCOMPARE(changes.size(), 2);
    }

    // Each row gives a key, the number of activations it must cause and whether the window behind
    // must see it. The two expectations go together: an OK key activates once and is consumed,
    // while other keys and auto-repeats activate nothing and are passed on.
    void okKeys_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<int>("activations");
        QTest::addColumn<bool>("passedOn");
        QTest::newRow("Return") << int(Qt::Key_Return) << 0 << false << 1 << false;
        QTest::newRow("Enter") << int(Qt::Key_Enter) << 0 << false << 1 << false;
        QTest::newRow("Numpad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << 1 << false;
        QTest::newRow("Select") << int(Qt::Key_Select) << 0 << false << 1 << false;
        QTest::newRow("Space") << int(Qt::Key_Space) << 0 << false << 1 << false;
        // A repeated OK key is not swallowed: it causes no activation and still travels to the
        // parent, just as an unrelated key does.
        QTest::newRow("Space repeat") << int(Qt::Key_Space) << 0 << true << 0 << true;
        QTest::newRow("Return repeat") << int(Qt::Key_Return) << 0 << true << 0 << true;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << false << 0 << true;
        QTest::newRow("Left") << int(Qt::Key_Left) << 0 << false << 0 << true;
        QTest::newRow("letter") << int(Qt::Key_A) << 0 << false << 0 << true;
        QTest::newRow("Menu") << int(Qt::Key_Menu) << 0 << false << 0 << true;
    }
    void okKeys()
    {
        QFETCH(int, code);
        QFETCH(int, modifiers);
        QFETCH(bool, autoRepeat);
        QFETCH(int, activations);
        QFETCH(bool, passedOn);
        KeyRecorder window;
        auto *layout = new QVBoxLayout(&window);
        int count = 0;
        auto *wrapper = new FocusScaleWrapper(makeChild("tile"), [&count] { ++count; });
        layout->addWidget(wrapper);
        showActive(window);
        wrapper->setFocus();
        QVERIFY(wrapper->hasFocus());

        key(wrapper, true, Qt::Key(code), Qt::KeyboardModifiers(modifiers), autoRepeat);
        QCOMPARE(count, activations);
        // The recorder is the wrapper's parent window, so the code appears in its list exactly
        // when the wrapper ignored the press.
        QCOMPARE(window.pressed.contains(code), passedOn);
        // Key-up never activates.
        key(wrapper, false, Qt::Key(code), Qt::KeyboardModifiers(modifiers), autoRepeat);
        QCOMPARE(count, activations);
    }

    void heldKeyActivatesOnce_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Space") << int(Qt::Key_Space) << 0;
        QTest::newRow("Numpad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
    // Plays a key being held: one press, five auto-repeats and a release give a count of 1. The
    // following press brings it to 2, so the guard goes by the repeat flag of each event and does
    // not lock the wrapper after its first activation.
    void heldKeyActivatesOnce()
    {
        QFETCH(int, code);
        QFETCH(int, modifiers);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        int count = 0;
        auto *wrapper = new FocusScaleWrapper(makeChild("tile"), [&count] { ++count; });
        layout->addWidget(wrapper);
        showActive(window);
        wrapper->setFocus();
        const auto mods = Qt::KeyboardModifiers(modifiers);
        key(wrapper, true, Qt::Key(code), mods);
        for (int i = 0; i < 5; ++i)
            key(wrapper, true, Qt::Key(code), mods, true);
        key(wrapper, false, Qt::Key(code), mods);
        QCOMPARE(count, 1);
        // The next separate press opens again.
        key(wrapper, true, Qt::Key(code), mods);
        QCOMPARE(count, 2);
    }

    void givenFocusNodeTakesTheKeys()
    {
        // The node belongs to the caller; OK keys on it run the activation before it sees them.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *button = new QLineEdit;
        int count = 0;
        // The line edit is passed twice, as the child and as the focus node. The wrapper then
        // listens on that node instead of taking the focus itself.
        auto *wrapper = new FocusScaleWrapper(button, [&count] { ++count; }, 72, button, 20);
        layout->addWidget(wrapper);
        showActive(window);
        QCOMPARE(wrapper->focusNode(), button);
        // With a node given, the wrapper must not be a focus stop of its own, or keyboard moves
        // would halt twice on the same control.
        QCOMPARE(wrapper->focusPolicy(), Qt::NoFocus);
        button->setFocus();
        QVERIFY(wrapper->isFocused());
        key(button, true, Qt::Key_Space);
        QCOMPARE(count, 1);
        QVERIFY(button->text().isEmpty()); // consumed: no space typed
    }

    // Rows for the pure scroll rule, with the minimum fixed at 0 and the margin at 72. The offset
    // p stays when both margins are already kept; otherwise it moves just far enough for the
    // nearer edge and is then held between 0 and max.
    void scrollTargetRule_data()
    {
        // p, min, max, leading T, box extent, viewport extent -> target
        QTest::addColumn<double>("p");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("leading");
        QTest::addColumn<double>("box");
        QTest::addColumn<double>("viewport");
        QTest::addColumn<double>("target");
        QTest::newRow("well inside stays") << 500.0 << 3000.0 << 700.0 << 200.0 << 600.0 << 500.0;
        QTest::newRow("leading edge at the top gets the margin") << 500.0 << 3000.0 << 500.0 << 200.0 << 600.0 << 428.0;
        QTest::newRow("leading edge above the view") << 500.0 << 3000.0 << 300.0 << 200.0 << 600.0 << 228.0;
        // One pixel too close is enough to scroll: 571 - 72 = 499 is less than 500. In the next
        // row 572 - 72 = 500 equals the current offset, so nothing moves.
        QTest::newRow("just inside the margin") << 500.0 << 3000.0 << 571.0 << 200.0 << 600.0 << 499.0;
        QTest::newRow("exactly at the margin stays") << 500.0 << 3000.0 << 572.0 << 200.0 << 600.0 << 500.0;
        // The margin would ask for 20 - 72 = -52, which is held at the minimum of 0.
        QTest::newRow("less at the very start") << 100.0 << 3000.0 << 20.0 << 200.0 << 600.0 << 0.0;
        // The trailing value is 3350 + 200 - 600 = 2950; with the margin it becomes 3022, which is
        // held at the maximum of 3000.
        QTest::newRow("within the margin of the end") << 2000.0 << 3000.0 << 3350.0 << 200.0 << 600.0 << 3000.0;
        QTest::newRow("trailing edge near the bottom") << 500.0 << 3000.0 << 850.0 << 200.0 << 600.0 << 522.0;
        QTest::newRow("below the view") << 500.0 << 3000.0 << 1500.0 << 200.0 << 600.0 << 1172.0;
        // A box of 500 with 72 on both sides needs 644, more than the viewport's 600. No offset
        // can keep both margins, and the current one is expected to stay.
        QTest::newRow("too tall for both margins") << 500.0 << 3000.0 << 650.0 << 500.0 << 600.0 << 500.0;
        QTest::newRow("nothing to scroll") << 0.0 << 0.0 << 10.0 << 200.0 << 600.0 << 0.0;
    }
    void scrollTargetRule()
    {
        QFETCH(double, p);
        QFETCH(double, max);
        QFETCH(double, leading);
        QFETCH(double, box);
        QFETCH(double, viewport);
        QFETCH(double, target);
        // The offset at which the box's far edge sits exactly on the viewport's far edge. For the
        // row with leading 850 this is 850 + 200 - 600 = 450, and adding the margin of 72 gives
        // the expected 522.
        const double trailing = leading + box - viewport;
        QCOMPARE(FocusScaleWrapper::scrollTarget(p, 0, max, leading, trailing, 72, viewport, box), target);
    }

    void focusRequestScrollsWithMargin()
    {
        // A focus request that is not a key move: the wrapper brings itself back with the margin,
        // animated, above and below the visible part.
        QScrollArea area;
        area.setWidgetResizable(true);
        area.resize(400, 500);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        // Without margins or spacing, item i starts at exactly 150 * i and the content is 3000
        // high. The expected scroll values below depend on this.
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        QList<FocusScaleWrapper *> items;
        for (int i = 0; i < 20; ++i) {
            auto *w = new FocusScaleWrapper(makeChild(QString::number(i)), [] {});
            w->setFixedHeight(150);
            column->addWidget(w);
            items << w;
        }
        area.setWidget(content);
        showActive(area);
        QScrollBar *bar = area.verticalScrollBar();
        // Read from the widget instead of assuming 500, as the area's frame may take some of the
        // height.
        const int viewport = area.viewport()->height();
        bar->setValue(1500);
        items[8]->setFocus(); // top at 1200, above the view
        QTRY_COMPARE(bar->value(), 1200 - 72);
        items[14]->setFocus(); // top at 2100, below the view: bottom ends 72 above the bottom edge
        QTRY_COMPARE(bar->value(), 2100 + 150 - viewport + 72);
        items[0]->setFocus(); // at the very start the offset stops at its minimum
        QTRY_COMPARE(bar->value(), 0);
        // The item ends at 3000, so its margin would ask for 72 more than the bar's range allows,
        // and the bar stops at its maximum.
        items[19]->setFocus(); // the last one pulls the list to its end
        QTRY_COMPARE(bar->value(), bar->maximum());
    }

    // The picture depends on the entry's kind first and on the cover file second: a folder shows
    // its icon whatever else is given, and a book falls back to the book icon unless the path
    // leads to an existing file. The extra label needs both a book and a non-empty text.
    void tilePicture_data()
    {
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<QString>("cover"); // "none", "file", "deleted", "folder path"
        QTest::addColumn<QString>("extra");
        QTest::addColumn<int>("picture");
        QTest::addColumn<bool>("extraShown");
        using P = BookGridItem::Picture;
        QTest::newRow("book with cover") << false << "file" << "PDF+MP3" << int(P::cover) << true;
        QTest::newRow("book without cover") << false << "none" << "PDF" << int(P::bookIcon) << true;
        QTest::newRow("cover file deleted") << false << "deleted" << "PDF" << int(P::bookIcon) << true;
        QTest::newRow("cover path is a folder") << false << "folder path" << "" << int(P::bookIcon) << false;
        QTest::newRow("folder") << true << "none" << "" << int(P::folderIcon) << false;
        QTest::newRow("folder ignores cover and label") << true << "file" << "PDF" << int(P::folderIcon) << false;
        QTest::newRow("file without label") << false << "none" << "" << int(P::bookIcon) << false;
    }
    void tilePicture()
    {
        QFETCH(bool, isDir);
        QFETCH(QString, cover);
        QFETCH(QString, extra);
        QFETCH(int, picture);
        QFETCH(bool, extraShown);
        QTemporaryDir dir;
        QString coverPath;
        if (cover == "file" || cover == "deleted")
            coverPath = writePng(dir.filePath("thumb.png"), Qt::red);
        // The file is written and then removed, so the path stays non-empty but leads nowhere.
        // That differs from the row without a cover, where the path itself is empty.
        if (cover == "deleted")
            QVERIFY(QFile::remove(coverPath));
        if (cover == "folder path")
            coverPath = dir.path();
        QWidget window;
        auto *item = new BookGridItem(QStringLiteral("小猫 故事"), coverPath, extra, isDir, [] {}, nullptr, &window);
        item->resize(240, 320);
        window.resize(300, 360);
        // isVisible() is true only when all ancestors are shown too, so the window has to be shown
        // before the label is checked. Activation is not needed, as no focus is involved.
        window.show();
        QCOMPARE(int(item->picture()), picture);
        QCOMPARE(item->showsExtraLabel(), extraShown);
        auto *extraView = item->findChild<QWidget *>(QStringLiteral("zvTileExtra"));
        // The label widget exists in every row and is merely hidden when unused. The tests find it
        // by object name, so a renamed object fails here.
        QVERIFY(extraView);
        QCOMPARE(extraView->isVisible(), extraShown);
    }

    void tilePaintsCoverAndFallsBackAfterDeletion()
    {
        QTemporaryDir dir;
        const QString coverPath = writePng(dir.filePath("cover.png"), QColor(200, 0, 0), QSize(600, 800));
        QWidget window;
        auto *item = new BookGridItem(QStringLiteral("Little Cat"), coverPath, QStringLiteral("PDF"), false, [] {},
                                      nullptr, &window);
        item->resize(240, 320);
        window.resize(300, 360);
        window.show();
        auto *pictureView = item->findChild<QWidget *>(QStringLiteral("zvTilePicture"));
        QVERIFY(pictureView);
        // Taken relative to the picture view, because that widget alone is grabbed and its image
        // starts at its own top left corner.
        const QPoint centre = pictureView->rect().center();
        // Scaled down to fit, centred: the middle of the picture area is the cover's red.
        QImage shot = pictureView->grab().toImage();
        QColor c = shot.pixelColor(centre);
        QVERIFY2(c.red() > 150 && c.green() < 60 && c.blue() < 60, qPrintable(c.name()));

        QVERIFY(QFile::remove(coverPath));
        // Passes the same path again after the deletion. The tile has to look at the file anew;
        // keeping the earlier picture because the path is unchanged would fail the checks below.
        item->setEntry(QStringLiteral("Little Cat"), coverPath, QStringLiteral("PDF"), false);
        QCOMPARE(item->picture(), BookGridItem::Picture::bookIcon);
        shot = pictureView->grab().toImage();
        c = shot.pixelColor(centre);
        QVERIFY2(!(c.red() > 150 && c.green() < 60), qPrintable(c.name()));
    }

    void tileOpensByClickAndKey()
    {
        KeyRecorder window;
        auto *layout = new QHBoxLayout(&window);
        int opened = 0;
        // Built without a parent; adding it to the layout below makes it a child of the window,
        // which lets ignored keys travel up to the recorder.
        auto *item = new BookGridItem(QStringLiteral("Deep Book"), QString(), QStringLiteral("PDF"), false,
                                      [&opened] { ++opened; });
        item->setFixedSize(240, 320);
        layout->addWidget(item);
        showActive(window);
        QCOMPARE(item->wrapper()->focusPolicy(), Qt::StrongFocus); // reachable by arrow moves
        item->setFocus(); // the tile hands the focus to its wrapper
        QVERIFY(item->wrapper()->hasFocus());
        QTRY_COMPARE(item->wrapper()->highlightProgress(), 1.0);
        // Press, repeat and release together open the book once. The click on the card then raises
        // the count to 2, so both ways in run the same callback.
        key(item->wrapper(), true, Qt::Key_Space);
        key(item->wrapper(), true, Qt::Key_Space, Qt::NoModifier, true);
        key(item->wrapper(), false, Qt::Key_Space);
        QCOMPARE(opened, 1);
        QWidget *card = item->wrapper()->child();
        QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
        QCOMPARE(opened, 2);
        // Only the repeat was left to others.
        QCOMPARE(window.pressed, QList<int>{Qt::Key_Space});
    }

    // A tile that is given a new entry in place must keep the keyboard focus. Were the wrapper
    // rebuilt along the way, the focus would be lost and the Return below would not reach a
    // focused tile.
    void tileKeepsFocusWhenReused()
    {
        QWidget window;
        auto *layout = new QHBoxLayout(&window);
        QString opened;
        auto *item = new BookGridItem(QStringLiteral("sub"), QString(), QString(), true, [&] { opened = "sub"; });
        layout->addWidget(item);
        showActive(window);
        item->setFocus();
        QVERIFY(item->wrapper()->isFocused());
        item->setEntry(QStringLiteral("Little Cat"), QString(), QStringLiteral("PDF+MP3"), false);
        // The callback is replaced separately from the entry. The Return press must run the new
        // one, leaving "Little Cat" and not "sub" in the string.
        item->setOnActivate([&] { opened = "Little Cat"; });
        QVERIFY(item->wrapper()->isFocused());
        QCOMPARE(item->picture(), BookGridItem::Picture::bookIcon);
        key(item->wrapper(), true, Qt::Key_Return);
        QCOMPARE(opened, QStringLiteral("Little Cat"));
    }

    void pathBar_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("withGoUp");
        QTest::newRow("root without action") << "/" << false;
        QTest::newRow("sub folder") << "/sub/深层" << true;
    }
    void pathBar()
    {
        QFETCH(QString, path);
        QFETCH(bool, withGoUp);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        int wentUp = 0;
        // An empty std::function stands for having no parent folder to go to, and the bar then
        // creates no button.
        std::function<void()> action;
        if (withGoUp)
            action = [&wentUp] { ++wentUp; };
        auto *bar = new PathBar(path, action);
        layout->addWidget(bar);
        showActive(window);
        auto *label = bar->findChild<QLabel *>(QStringLiteral("zvPathText"));
        QVERIFY(label);
        QCOMPARE(label->text(), path);
        QCOMPARE(bar->goUpButton() != nullptr, withGoUp);
        // Counts the button objects and not their visibility, so a button that was only hidden at
        // the root would still be found and fail the row.
        QCOMPARE(bar->findChildren<QAbstractButton *>().size(), withGoUp ? 1 : 0);
        // The rest of the test works on the button, and goUpButton() is null in the root row.
        if (!withGoUp)
            return;
        QAbstractButton *button = bar->goUpButton();
        QCOMPARE(button->toolTip(), QStringLiteral("返回上级"));
        QVERIFY(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(wentUp, 1);
        button->setFocus();
        // The held Return adds one step to the mouse click's, giving 2, and Enter on the keypad
        // makes it 3. The repeat in between must not climb a second folder.
        key(button, true, Qt::Key_Return);
        key(button, true, Qt::Key_Return, Qt::NoModifier, true);
        key(button, false, Qt::Key_Return);
        QCOMPARE(wentUp, 2);
        key(button, true, Qt::Key_Enter, Qt::KeypadModifier);
        key(button, false, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(wentUp, 3);

        // A path too long for the bar keeps its end.
        const QString deep = QStringLiteral("/a/very/long/path/that/does/not/fit/anywhere/in/the/bar/深层");
        bar->setFixedWidth(200);
        bar->setPath(deep, action);
        // The label's text itself holds the shortened path, not just its painting. The shortening
        // depends on the new width, so it is awaited here.
        QTRY_VERIFY(label->text() != deep);
        QVERIFY(label->text().startsWith(QStringLiteral("…")));
        QVERIFY(label->text().endsWith(QStringLiteral("深层")));

        // Back at the root the button goes away.
        bar->setPath(QStringLiteral("/"));
        QVERIFY(!bar->goUpButton());
        QCOMPARE(label->text(), QStringLiteral("/"));
    }

    void sortFace_data()
    {
        QTest::addColumn<int>("sortType");
        QTest::addColumn<QString>("face");
        QTest::newRow("name") << int(SortType::name) << QStringLiteral("名称");
        QTest::newRow("time") << int(SortType::time) << QStringLiteral("时间");
    }
    void sortFace()
    {
        QFETCH(int, sortType);
        QFETCH(QString, face);
        SortMenuButton button(SortType(sortType), [](SortType) {});
        QCOMPARE(button.faceText(), face);
        QCOMPARE(button.text(), face);
        QCOMPARE(SortMenuButton::labelFor(sortType), face);
    }

    void sortLabelForAnyIndex()
    {
        QCOMPARE(SortMenuButton::labelFor(0), QStringLiteral("名称"));
        QCOMPARE(SortMenuButton::labelFor(1), QStringLiteral("时间"));
        // An index beyond the two known orders gets the time label instead of an empty text.
        QCOMPARE(SortMenuButton::labelFor(7), QStringLiteral("时间"));
    }

    // The third row picks the order that is already set and still expects one callback: confirming
    // in the menu reports the value even when it has not changed.
    void sortMenuChoosesValue_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("move"); // Down presses in the menu; negative: Up presses
        QTest::addColumn<int>("chosen");
        QTest::newRow("name to time") << int(SortType::name) << 1 << int(SortType::time);
        QTest::newRow("time to name") << int(SortType::time) << -1 << int(SortType::name);
        QTest::newRow("keep time") << int(SortType::time) << 0 << int(SortType::time);
    }
    void sortMenuChoosesValue()
    {
        QFETCH(int, current);
        QFETCH(int, move);
        QFETCH(int, chosen);
        QWidget window;
        auto *layout = new QHBoxLayout(&window);
        QList<SortType> changes;
        auto *button = new SortMenuButton(SortType(current), [&changes](SortType t) { changes << t; });
        layout->addWidget(button);
        showActive(window);
        button->setFocus();
        // The key opens the menu without blocking. If the button waited for the menu to close,
        // this call would not return and the test could not drive the menu.
        key(button, true, Qt::Key_Return);
        QMenu *menu = button->openedMenu();
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        QStringList texts;
        for (QAction *a : menu->actions())
            texts << a->text();
        // The menu entries carry a longer text than the button's face, so the two sets of labels
        // are checked separately.
        QCOMPARE(texts, (QStringList{QStringLiteral("按名称"), QStringLiteral("按时间")}));
        QCOMPARE(menu->actions().at(0)->data().value<SortType>(), SortType::name);
        QCOMPARE(menu->actions().at(1)->data().value<SortType>(), SortType::time);
        // The current order is the menu's initial value.
        QVERIFY(menu->activeAction());
        // The arrow keys start from the active action, so the number of moves in the table holds
        // only if the menu opens on the current order. From time at index 1, one Up press reaches
        // name at index 0.
        QCOMPARE(menu->activeAction()->data().value<SortType>(), SortType(current));
        QVERIFY(menu->activeAction()->isChecked());
        for (int i = 0; i < qAbs(move); ++i)
            QTest::keyClick(menu, move > 0 ? Qt::Key_Down : Qt::Key_Up);
        QTest::keyClick(menu, Qt::Key_Return);
        // openedMenu() has to return null once the menu is gone. The wait gives the closing time
        // to run through the event loop.
        QTRY_VERIFY(!button->openedMenu());
        QCOMPARE(changes, QList<SortType>{SortType(chosen)});
        QTRY_VERIFY(button->hasFocus());
    }

    void sortMenuDismissedChangesNothing()
    {
        QWidget window;
        auto *layout = new QHBoxLayout(&window);
        int changes = 0;
        auto *button = new SortMenuButton(SortType::name, [&changes](SortType) { ++changes; });
        layout->addWidget(button);
        showActive(window);
        button->setFocus();
        key(button, true, Qt::Key_Space);
        key(button, true, Qt::Key_Space, Qt::NoModifier, true); // a held key opens no second menu
        QMenu *menu = button->openedMenu();
        QVERIFY(menu);
        // The menu is a descendant of the window, so a second one opened by the repeated key would
        // show up in this count.
        QCOMPARE(window.findChildren<QMenu *>().size(), 1);
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!button->openedMenu());
        QCOMPARE(changes, 0);
        QCOMPARE(button->faceText(), QStringLiteral("名称"));
    }
};

// The moc include below supplies the meta-object code for the Q_OBJECT class. It has to stay after
// the class, because the class is defined in this source file and not in a header.
ZV_TEST_MAIN(TestFocusWidgets)
#include "test_focus_widgets.moc"
