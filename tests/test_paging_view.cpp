/*
 * Drives a real PagingView through its public calls and synthetic mouse and wheel events, then
 * checks position, current item, emitted signals and painted pixels. Position is a fraction
 * counted in items, so 2.25 means item 2 has moved a quarter of the view's width to the left. Test
 * cases build a Fixture, attach signal spies after its setup so that setup reports are not
 * counted, act, and compare. Animated moves need the event loop, so those checks poll with a
 * timeout, while jumps, resets and drags are checked straight after the call.
 */
#include "support/test_support.h"

#include "widgets/paging_view.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QWheelEvent>

#include <memory>

namespace {

// One item is as wide as the view, so a drag of 100 px is 100 / 400 = 0.25 of an item. The drag
// rows and the expected x values below are worked out from this width and must change with it.
constexpr int kWidth = 400;
constexpr int kHeight = 300;
// "It ended instead of hanging": far above any move's duration.
constexpr int kEndedWithinMs = 5000;

struct PaintCall {
    // Rect is what the view handed to the painter; clip is what the painter was really limited to
    // at that moment. They are stored apart so that a missing or wrong clip shows up even when the
    // rect is right.
    int index;
    QRect rect;
    QRect clip;
};

// A shown view of `count` items with a painter that records its calls and fills each item
// (and, on purpose, a margin beyond it) with a colour of its own.
struct Fixture {
    // Held by pointer and created with the fixture. The item painter set in the constructor
    // captures the fixture's address, so a Fixture has to stay where it was built.
    std::unique_ptr<PagingView> view = std::make_unique<PagingView>();
    QList<PaintCall> calls;

    // The item count has to be set before the start position, because resetPosition clamps to the
    // items that exist: on a view still without items, a start of 4 would end up at 0. The painter
    // is in place before show(), so the first frame is already recorded.
    explicit Fixture(int count, int start = 0)
    {
        view->resize(kWidth, kHeight);
        view->setItemCount(count);
        view->resetPosition(start);
        view->setItemPainter([this](QPainter &painter, int index, const QRect &itemRect) {
            calls.append({index, itemRect, painter.clipBoundingRect().toAlignedRect()});
            painter.fillRect(itemRect.adjusted(-60, 0, 60, 0), colourOf(index));
        });
        view->show();
    }

    // Neighbouring items are 47 degrees of hue apart: item 2 gets 94, item 3 gets 141. As 47 and
    // 360 share no factor, hues do not repeat within the first 360 items, so a pixel identifies
    // the item that painted it.
    static QColor colourOf(int index) { return QColor::fromHsv((index * 47) % 360, 200, 220); }
};

// First argument of each recorded emission, in the order emitted. Used for currentItemChanged,
// whose argument is the item index.
QList<int> ints(const QSignalSpy &spy)
{
    QList<int> out;
    for (const QList<QVariant> &args : spy)
        out.append(args.at(0).toInt());
    return out;
}

// Same as ints() for signals that carry a double: the position in framePainted and the distance in
// verticalScroll.
QList<double> doubles(const QSignalSpy &spy)
{
    QList<double> out;
    for (const QList<QVariant> &args : spy)
        out.append(args.at(0).toDouble());
    return out;
}

// The items a move should report: the start is left out, the end included. range(2, 7) gives 3, 4,
// 5, 6, 7 and range(7, 2) gives 6, 5, 4, 3, 2. With equal ends the loop condition is false from
// the start and the list is empty; otherwise the break at `to` ends the loop.
QList<int> range(int from, int to)
{
    QList<int> out;
    const int step = to >= from ? 1 : -1;
    for (int i = from + step; from != to; i += step) {
        out.append(i);
        if (i == to)
            break;
    }
    return out;
}

// Sends one wheel event to the middle of the widget and hands back whether it was accepted. Either
// delta may be null, as with a plain mouse wheel that has no pixel delta.
void sendWheel(QWidget *w, QPoint pixelDelta, QPoint angleDelta, bool *accepted)
{
    const QPointF pos(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent event(pos, w->mapToGlobal(pos), pixelDelta, angleDelta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Qt events start out accepted. Clearing the flag first means that a true result comes from
    // the handling of the event, not from its default.
    event.setAccepted(false);
    QApplication::sendEvent(w, &event);
    *accepted = event.isAccepted();
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its table. The names and types in QFETCH must match those in addColumn, and the
// values in a row follow the order of the columns. Views are built anew for each row, so no
// position carries over.
class TestPagingView : public QObject {
    Q_OBJECT

private slots:
    void animatedMoveReportsEveryItemPassed_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("durationMs");
        QTest::addColumn<int>("expectedEnd");

        QTest::newRow("forward across five, single page turn duration") << 10 << 2 << 7 << 320 << 7;
        QTest::newRow("back across five, sync jump duration") << 10 << 7 << 2 << 300 << 2;
        QTest::newRow("one step, spread turn duration") << 10 << 4 << 5 << 250 << 5;
        QTest::newRow("far move across the whole book") << 40 << 0 << 39 << 320 << 39;
        // Out-of-range targets end on the nearest existing item: with 6 items a target of 12
        // becomes 5, so a move from 3 reports 4 and 5 and nothing beyond.
        QTest::newRow("target beyond the last item is clamped") << 6 << 3 << 12 << 250 << 5;
        QTest::newRow("target before the first item is clamped") << 6 << 2 << -4 << 250 << 0;
    }

    void animatedMoveReportsEveryItemPassed()
    {
        QFETCH(int, count);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, durationMs);
        QFETCH(int, expectedEnd);

        Fixture f(count, from);
        // Frames are checked below, so the window has to be on screen before the spies start.
        // Otherwise the first recorded frame could be the initial one, still showing the start
        // position.
        QVERIFY(QTest::qWaitForWindowExposed(f.view.get()));
        QSignalSpy reports(f.view.get(), &PagingView::currentItemChanged);
        QSignalSpy frames(f.view.get(), &PagingView::framePainted);

        f.view->animateToItem(to, durationMs, QEasingCurve(QEasingCurve::OutCubic));
        QVERIFY(f.view->isAnimating());
        QTRY_VERIFY_WITH_TIMEOUT(!f.view->isAnimating(), kEndedWithinMs);

        // One report for each item on the way, even for the 39 items passed in 320 ms, where a
        // single frame may cross several of them.
        QCOMPARE(ints(reports), range(from, expectedEnd));
        QCOMPARE(f.view->position(), double(expectedEnd));
        QCOMPARE(f.view->currentItem(), expectedEnd);

        // The first frame after the request already shows movement; frames move one way only
        // and the last one shows the target.
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty() && frames.last().at(0).toDouble() == expectedEnd,
                                 kEndedWithinMs);
        const QList<double> painted = doubles(frames);
        QVERIFY2(painted.first() != double(from), "first frame still shows the start position");
        // Equal neighbours are allowed, since the same position may be painted twice; only a step
        // against the direction of the move fails.
        for (int i = 1; i < painted.size(); ++i) {
            if (expectedEnd > from)
                QVERIFY(painted[i] >= painted[i - 1]);
            else
                QVERIFY(painted[i] <= painted[i - 1]);
        }
    }

    // No event loop runs between the request and the checks, so the view has to recognise at once
    // that there is nothing to do, without starting an animation that ends where it began.
    void animateToWhereItIsDoesNothing()
    {
        Fixture f(10, 4);
        QSignalSpy reports(f.view.get(), &PagingView::currentItemChanged);
        f.view->animateToItem(4, 320);
        QVERIFY(!f.view->isAnimating());
        QCOMPARE(f.view->position(), 4.0);
        QVERIFY(reports.isEmpty());
    }

    // A move after a finished one starts where the view rests: it does not flash to the end
    // of the earlier move on the way.
    void moveAfterAFinishedMoveReportsOnlyItsOwnItems()
    {
        Fixture f(10, 0);
        f.view->animateToItem(1, 250);
        QTRY_VERIFY_WITH_TIMEOUT(!f.view->isAnimating(), kEndedWithinMs);
        f.view->jumpToItem(3);
        // Created after the jump, so the report of item 3 is not in the list and only the second
        // move's 4, 5, 6 may appear.
        QSignalSpy reports(f.view.get(), &PagingView::currentItemChanged);
        f.view->animateToItem(6, 250);
        QTRY_VERIFY_WITH_TIMEOUT(!f.view->isAnimating(), kEndedWithinMs);
        QCOMPARE(ints(reports), (QList<int>{4, 5, 6}));
    }

    void newMoveWhileAnimatingStartsFromCurrentPosition()
    {
        Fixture f(20, 0);
        QSignalSpy reports(f.view.get(), &PagingView::currentItemChanged);
        // A long move, long enough to be caught half-way.
        f.view->animateToItem(10, 3000, QEasingCurve(QEasingCurve::Linear));
        // At linear speed the move covers 10 items in 3 s, one in 300 ms. An item becomes current
        // when the position crosses the middle, so item 2 is reached near 1.5, after about 450 ms,
        // and plenty of the move is left to interrupt.
        QTRY_VERIFY_WITH_TIMEOUT(f.view->currentItem() >= 2, kEndedWithinMs);
        const double caughtAt = f.view->position();
        QVERIFY(caughtAt < 10.0);

        f.view->animateToItem(1, 250);
        // Restarting neither jumps back to the old start nor forward to the old target.
        QVERIFY(std::abs(f.view->position() - caughtAt) < 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(!f.view->isAnimating(), kEndedWithinMs);

        QCOMPARE(f.view->position(), 1.0);
        QCOMPARE(f.view->currentItem(), 1);
        // Holds the reports of both moves, since the spy was there before the first. Caught just
        // after 1.5, the list is 1, 2, 1: out through item 1 and back to it.
        const QList<int> seen = ints(reports);
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.first(), 1);
        QCOMPARE(seen.last(), 1);
        for (int i = 1; i < seen.size(); ++i)
            QCOMPARE(std::abs(seen[i] - seen[i - 1]), 1); // no item skipped, none twice in a row
    }

    void resetPositionReportsNothing_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("expectedPosition");

        QTest::newRow("inside") << 10 << 4 << 4.0;
        QTest::newRow("before the first") << 10 << -3 << 0.0;
        QTest::newRow("after the last") << 10 << 99 << 9.0;
        // An empty view rests at position 0 and gives 0 as its current item, so currentItem()
        // alone does not prove that an item exists.
        QTest::newRow("no items") << 0 << 5 << 0.0;
    }

    void resetPositionReportsNothing()
    {
        QFETCH(int, count);
        QFETCH(int, index);
        QFETCH(double, expectedPosition);

        Fixture f(count, 0);
        QSignalSpy reports(f.view.get(), &PagingView::currentItemChanged);
        f.view->resetPosition(index);
        QCOMPARE(f.view->position(), expectedPosition);
        QCOMPARE(f.view->currentItem(), int(expectedPosition));
        QVERIFY(!f.view->isAnimating());
        QTest::qWait(20); // let any stray report arrive
        QVERIFY(reports.isEmpty());
    }

    // The animation is stopped by the reset itself, not at the next tick: isAnimating() is checked
    // before any event is processed.
    void resetPositionStopsAMove()
    {
        Fixture f(10, 0);
        QSignalSpy reports(f.view.get(), &PagingView::currentItemChanged);
        f.view->animateToItem(9, 3000);
        f.view->resetPosition(5);
        QVERIFY(!f.view->isAnimating());
        // Drops whatever was reported up to the reset. The 100 ms that follow are for an animation
        // left running, which would shift the position or report an item.
        reports.clear();
        QTest::qWait(100);
        QCOMPARE(f.view->position(), 5.0);
        QCOMPARE(f.view->currentItem(), 5);
        QVERIFY(reports.isEmpty());
    }

    // A jump reports just the item it lands on, unlike an animated move, which reports the ones
    // between as well. Landing on the item already current reports nothing.
    void jumpToItemReportsTheItemLandedOn_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("target");
        QTest::addColumn<QList<int>>("expectedReports");

        QTest::newRow("forward") << 2 << 7 << QList<int>{7};
        QTest::newRow("back") << 7 << 2 << QList<int>{2};
        QTest::newRow("same item") << 5 << 5 << QList<int>{};
        QTest::newRow("before the first is clamped") << 3 << -1 << QList<int>{0};
        QTest::newRow("after the last is clamped") << 3 << 42 << QList<int>{9};
    }

    void jumpToItemReportsTheItemLandedOn()
    {
        QFETCH(int, start);
        QFETCH(int, target);
        QFETCH(QList<int>, expectedReports);

        Fixture f(10, start);
        QSignalSpy reports(f.view.get(), &PagingView::currentItemChanged);
        f.view->jumpToItem(target);
        QCOMPARE(ints(reports), expectedReports);
        QCOMPARE(f.view->position(), double(std::clamp(target, 0, 9)));
        QVERIFY(!f.view->isAnimating());
    }

    void itemCountClampsThePosition_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("newCount");
        QTest::addColumn<double>("expectedPosition");
        QTest::addColumn<QList<int>>("expectedReports");

        // With 5 items left the last index is 4, so position 8 is pulled back to 4 and the change
        // is reported. In the other rows the position still fits and no report may come.
        QTest::newRow("shrinks below the current item") << 8 << 5 << 4.0 << QList<int>{4};
        QTest::newRow("shrinks above the current item") << 3 << 5 << 3.0 << QList<int>{};
        QTest::newRow("grows") << 3 << 50 << 3.0 << QList<int>{};
        QTest::newRow("becomes empty") << 0 << 0 << 0.0 << QList<int>{};
    }

    void itemCountClampsThePosition()
    {
        QFETCH(int, start);
        QFETCH(int, newCount);
        QFETCH(double, expectedPosition);
        QFETCH(QList<int>, expectedReports);

        Fixture f(10, start);
        QSignalSpy reports(f.view.get(), &PagingView::currentItemChanged);
        f.view->setItemCount(newCount);
        QCOMPARE(f.view->itemCount(), newCount);
        QCOMPARE(f.view->position(), expectedPosition);
        QCOMPARE(ints(reports), expectedReports);
    }

    void dragFollowsThePointerAndSettles_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("totalDx");
        QTest::addColumn<int>("msBetweenMoves"); // event time stamps only, nothing waits
        QTest::addColumn<int>("expectedItem");

        // Slow drags end where the pointer rested: on the nearest item.
        QTest::newRow("slow, less than half forward: back") << 3 << -120 << 100 << 3;
        // Start 3 and -240 px give 3 + 240 / 400 = 3.6, nearest to 4; the row above gives 3.3,
        // which falls back to 3. Steps of 40 px in 100 ms are 400 px/s, which must still count as
        // slow.
        QTest::newRow("slow, more than half forward: next") << 3 << -240 << 100 << 4;
        QTest::newRow("slow, less than half back: stays") << 3 << 120 << 100 << 3;
        QTest::newRow("slow, more than half back: previous") << 3 << 240 << 100 << 2;
        // Flicks go on in their direction even when short.
        QTest::newRow("flick forward") << 3 << -120 << 10 << 4;
        // Steps of 20 px in 10 ms are 2000 px/s. The pointer leaves the view at 2.7, nearest to 3,
        // so only the speed can take it to 2. Any flick threshold therefore has to lie between 400
        // and 2000 px/s.
        QTest::newRow("flick back") << 3 << 120 << 10 << 2;
        // The ends hold.
        QTest::newRow("first item dragged back") << 0 << 240 << 10 << 0;
        QTest::newRow("last item dragged forward") << 5 << -240 << 10 << 5;
    }

    void dragFollowsThePointerAndSettles()
    {
        QFETCH(int, start);
        QFETCH(int, totalDx);
        QFETCH(int, msBetweenMoves);
        QFETCH(int, expectedItem);

        Fixture f(6, start);
        QVERIFY(QTest::qWaitForWindowExposed(f.view.get()));
        QSignalSpy reports(f.view.get(), &PagingView::currentItemChanged);
        QSignalSpy taps(f.view.get(), &PagingView::tapDown);

        const QPoint press(200, 150);
        QTest::mousePress(f.view.get(), Qt::LeftButton, {}, press);
        constexpr int steps = 6;
        for (int i = 1; i <= steps; ++i) {
            // Dragging left gives a negative dx and a higher position. The distance counts from
            // the press point in full, with no slop taken off: the first 20 px of a forward drag
            // from item 3 already give 3.05.
            const int dx = totalDx * i / steps;
            QTest::mouseMove(f.view.get(), press + QPoint(dx, 3), msBetweenMoves);
            if (std::abs(dx) > 18) {
                const double expected = std::clamp(start - double(dx) / kWidth, 0.0, 5.0);
                QCOMPARE(f.view->position(), expected);
            } else {
                QCOMPARE(f.view->position(), double(start)); // within the slop nothing moves
            }
        }
        // Released where the last move ended and only 1 ms later, so the pause before letting go
        // does not turn a flick into a slow drag.
        QTest::mouseRelease(f.view.get(), Qt::LeftButton, {}, press + QPoint(totalDx, 3), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!f.view->isAnimating(), kEndedWithinMs);

        QCOMPARE(f.view->position(), double(expectedItem));
        QCOMPARE(f.view->currentItem(), expectedItem);
        // Crossing the middle of an item reports it; a drag that comes back reports the way back.
        const QList<int> seen = ints(reports);
        // Without reports the view must have settled where it started. Reports can also cancel
        // out, so only the last one is compared with the final item.
        if (!seen.isEmpty())
            QCOMPARE(seen.last(), expectedItem);
        else
            QCOMPARE(expectedItem, start);
        // A press that turned into a drag must drop its pending tap. A timer left running would
        // fire during this wait.
        QTest::qWait(150); // past the tap delay
        QVERIFY(taps.isEmpty());
    }

    void dragAcrossSeveralItemsReportsEach()
    {
        Fixture f(10, 1);
        QSignalSpy reports(f.view.get(), &PagingView::currentItemChanged);
        // Pressed near the right edge and moved 1420 px left: 1420 / 400 = 3.55, so the view goes
        // from 1 to 4.55. The 20 px beyond 3.5 widths keep it clear of the exact middle, item 5
        // becomes current, and 2 to 5 are reported from one event.
        const QPoint press(390, 150);
        QTest::mousePress(f.view.get(), Qt::LeftButton, {}, press);
        // One big step takes the view 3.5 widths further in a single move event.
        QTest::mouseMove(f.view.get(), press - QPoint(kWidth * 7 / 2 + 20, 0), 100);
        QCOMPARE(ints(reports), (QList<int>{2, 3, 4, 5}));
        QTest::mouseRelease(f.view.get(), Qt::LeftButton, {}, press - QPoint(kWidth * 7 / 2 + 20, 0), 100);
        QTRY_VERIFY_WITH_TIMEOUT(!f.view->isAnimating(), kEndedWithinMs);
        QCOMPARE(f.view->position(), 5.0);
    }

    void pressWithoutDragIsOneTap_data()
    {
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QList<QPoint>>("moves");
        QTest::addColumn<int>("expectedTaps");

        QTest::newRow("click on the left") << QPoint(40, 100) << QList<QPoint>{} << 1;
        QTest::newRow("click on the right") << QPoint(380, 250) << QList<QPoint>{} << 1;
        QTest::newRow("jitter within the slop")
            << QPoint(200, 150) << QList<QPoint>{{205, 152}, {190, 160}, {212, 148}} << 1;
        QTest::newRow("vertical move beyond the slop")
            << QPoint(200, 100) << QList<QPoint>{{202, 130}, {203, 200}} << 0;
    }

    void pressWithoutDragIsOneTap()
    {
        QFETCH(QPoint, press);
        QFETCH(QList<QPoint>, moves);
        QFETCH(int, expectedTaps);

        Fixture f(6, 2);
        QSignalSpy taps(f.view.get(), &PagingView::tapDown);
        QSignalSpy reports(f.view.get(), &PagingView::currentItemChanged);
        QTest::mousePress(f.view.get(), Qt::LeftButton, {}, press);
        for (const QPoint &p : moves)
            QTest::mouseMove(f.view.get(), p, 10);
        QTest::mouseRelease(f.view.get(), Qt::LeftButton, {}, moves.isEmpty() ? press : moves.last(), 10);

        // The tap is there as soon as the release is handled, without waiting for the tap delay. A
        // vertical move past the slop gives no tap, yet must not shift the view either.
        QCOMPARE(taps.count(), expectedTaps);
        QTest::qWait(150); // the tap timer must not add a second one
        QCOMPARE(taps.count(), expectedTaps);
        // The tap carries the point of the press, not of the release: the jitter row lets go at
        // (212, 148) and still expects (200, 150).
        if (expectedTaps == 1)
            QCOMPARE(taps.first().at(0).toPointF(), QPointF(press));
        QCOMPARE(f.view->position(), 2.0);
        QVERIFY(reports.isEmpty());
    }

    // A tap comes from whichever is first, the delay running out or the release. Here the delay
    // wins while the button is held, and the later release must not add another.
    void heldPressTapsBeforeRelease()
    {
        Fixture f(6, 2);
        QSignalSpy taps(f.view.get(), &PagingView::tapDown);
        const QPoint press(300, 120);
        QTest::mousePress(f.view.get(), Qt::LeftButton, {}, press);
        QVERIFY(taps.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(taps.count(), 1, kEndedWithinMs); // still held
        QCOMPARE(taps.first().at(0).toPointF(), QPointF(press));
        QTest::mouseRelease(f.view.get(), Qt::LeftButton, {}, press, 500);
        QTest::qWait(150);
        QCOMPARE(taps.count(), 1);
    }

    void tapListenerCanTurnThePage()
    {
        // The reader turns the page from the tap itself: the release must not undo that move.
        Fixture f(6, 2);
        QObject::connect(f.view.get(), &PagingView::tapDown, f.view.get(),
                         [&f](QPointF) { f.view->animateToItem(3, 250); });
        // Press and release follow each other without a wait, so the tap is emitted while the
        // release is being handled and the listener starts its move in the middle of that.
        // Settling afterwards on the nearest item would end at 2.
        QTest::mouseClick(f.view.get(), Qt::LeftButton, {}, QPoint(390, 150));
        QTRY_VERIFY_WITH_TIMEOUT(!f.view->isAnimating(), kEndedWithinMs);
        QCOMPARE(f.view->position(), 3.0);
    }

    // A press stops the running move between two items, and a release without any drag still has
    // to bring the view to rest on a whole one. With no speed to go by, that is the nearest:
    // caught at 1.05 it settles on 1.
    void pressCatchesAMoveAndReleaseFinishesOnAnItem()
    {
        Fixture f(10, 0);
        f.view->animateToItem(9, 3000, QEasingCurve(QEasingCurve::Linear));
        QTRY_VERIFY_WITH_TIMEOUT(f.view->position() > 1.0, kEndedWithinMs);
        QTest::mousePress(f.view.get(), Qt::LeftButton, {}, QPoint(200, 150));
        QVERIFY(!f.view->isAnimating());
        const double caught = f.view->position();
        QTest::mouseRelease(f.view.get(), Qt::LeftButton, {}, QPoint(200, 150), 10);
        QTRY_VERIFY_WITH_TIMEOUT(!f.view->isAnimating(), kEndedWithinMs);
        QCOMPARE(f.view->position(), std::round(caught));
        QCOMPARE(f.view->currentItem(), int(std::round(caught)));
    }

    // The reported distance is positive for scrolling down, the opposite sign of Qt's deltas. A
    // pixel delta is preferred to the angle delta when there is one, and the horizontal part is
    // dropped: (2, 18) gives -18.
    void wheelReportsVerticalScroll_data()
    {
        QTest::addColumn<QPoint>("pixelDelta");
        QTest::addColumn<QPoint>("angleDelta");
        QTest::addColumn<QList<double>>("expected");

        QTest::newRow("wheel down") << QPoint() << QPoint(0, -120) << QList<double>{120.0};
        QTest::newRow("wheel up") << QPoint() << QPoint(0, 120) << QList<double>{-120.0};
        QTest::newRow("horizontal only") << QPoint() << QPoint(120, 0) << QList<double>{};
        QTest::newRow("touchpad down, pixels win") << QPoint(0, -30) << QPoint(0, -240) << QList<double>{30.0};
        QTest::newRow("touchpad up") << QPoint(2, 18) << QPoint(16, 144) << QList<double>{-18.0};
        QTest::newRow("touchpad sideways") << QPoint(25, 0) << QPoint(200, 0) << QList<double>{};
    }

    void wheelReportsVerticalScroll()
    {
        QFETCH(QPoint, pixelDelta);
        QFETCH(QPoint, angleDelta);
        QFETCH(QList<double>, expected);

        Fixture f(6, 2);
        QSignalSpy scrolls(f.view.get(), &PagingView::verticalScroll);
        bool accepted = false;
        sendWheel(f.view.get(), pixelDelta, angleDelta, &accepted);
        // Holds for the horizontal rows too: the event is consumed even when there is nothing to
        // report.
        QVERIFY(accepted);
        QCOMPARE(doubles(scrolls), expected);
        QCOMPARE(f.view->position(), 2.0); // the wheel itself moves nothing
    }

    void paintsTheItemsInView_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("dragDx"); // 0: no drag
        QTest::addColumn<QList<int>>("indexes");
        QTest::addColumn<QList<int>>("xs");

        QTest::newRow("resting on an item") << 5 << 2 << 0 << QList<int>{2} << QList<int>{0};
        // An item's x is (index - position) * width. At 2.25 item 2 lies at -0.25 * 400 = -100 and
        // item 3 at 0.75 * 400 = 300. At the ends the position is clamped, so the drag leaves a
        // single item at x 0.
        QTest::newRow("quarter towards the next") << 5 << 2 << -100 << QList<int>{2, 3} << QList<int>{-100, 300};
        QTest::newRow("quarter towards the previous") << 5 << 2 << 100 << QList<int>{1, 2} << QList<int>{-300, 100};
        QTest::newRow("three quarters on") << 5 << 2 << -300 << QList<int>{2, 3} << QList<int>{-300, 100};
        QTest::newRow("first item held at its place") << 5 << 0 << 100 << QList<int>{0} << QList<int>{0};
        QTest::newRow("last item held at its place") << 5 << 4 << -100 << QList<int>{4} << QList<int>{0};
        QTest::newRow("no items") << 0 << 0 << 0 << QList<int>{} << QList<int>{};
    }

    void paintsTheItemsInView()
    {
        QFETCH(int, count);
        QFETCH(int, start);
        QFETCH(int, dragDx);
        QFETCH(QList<int>, indexes);
        QFETCH(QList<int>, xs);

        Fixture f(count, start);
        QVERIFY(QTest::qWaitForWindowExposed(f.view.get()));
        const QPoint press(200, 150);
        // The button stays down until the checks are done, because a release would let the view
        // settle on a whole item and lose the fractional position to be painted.
        if (dragDx != 0) {
            QTest::mousePress(f.view.get(), Qt::LeftButton, {}, press);
            QTest::mouseMove(f.view.get(), press + QPoint(dragDx / 2, 0), 100);
            QTest::mouseMove(f.view.get(), press + QPoint(dragDx, 0), 100);
        }
        QSignalSpy frames(f.view.get(), &PagingView::framePainted);
        // Showing the window has already painted, so the earlier calls are dropped. The grab then
        // paints synchronously, and what is recorded belongs to that one frame.
        f.calls.clear();
        const QImage image = f.view->grab().toImage();

        // Checked first because the loop below reads calls by the same index; a missing call would
        // otherwise be read out of range.
        QCOMPARE(int(f.calls.size()), int(indexes.size()));
        for (int i = 0; i < indexes.size(); ++i) {
            const PaintCall &call = f.calls[i];
            const QRect expected(xs[i], 0, kWidth, kHeight);
            QCOMPARE(call.index, indexes[i]);
            QCOMPARE(call.rect, expected);
            QCOMPARE(call.clip, expected);
            // The clip keeps each item's paint inside its own rect (the painter overflows).
            const QRect visible = expected.intersected(QRect(0, 0, kWidth, kHeight));
            // The edges are where an overflow would show. With item 3 at x 300, its fill starts at
            // 240, and as it is painted after item 2 it would cover item 2's last visible pixel at
            // 299 if it were not clipped.
            for (int x : {visible.left(), visible.center().x(), visible.right()})
                QCOMPARE(image.pixel(x, 150), Fixture::colourOf(indexes[i]).rgb());
        }
        if (indexes.isEmpty())
            QCOMPARE(image.pixel(200, 150), QColor(Qt::black).rgb());
        QCOMPARE(frames.count(), 1);
        QCOMPARE(frames.first().at(0).toDouble(), f.view->position());

        if (dragDx != 0)
            QTest::mouseRelease(f.view.get(), Qt::LeftButton, {}, press + QPoint(dragDx, 0), 100);
    }

    void resizeKeepsTheItemsAligned()
    {
        Fixture f(5, 2);
        const QPoint press(200, 150);
        QTest::mousePress(f.view.get(), Qt::LeftButton, {}, press);
        QTest::mouseMove(f.view.get(), press - QPoint(100, 0), 100); // 2.25
        QCOMPARE(f.view->position(), 2.25);

        // The position is kept in items, not pixels, so a new width leaves it at 2.25 even in the
        // middle of a drag. The offsets scale instead: -0.25 * 800 = -200 and 0.75 * 800 = 600.
        f.view->resize(800, 600);
        QCOMPARE(f.view->position(), 2.25);
        f.calls.clear();
        // The image is not needed; the grab only forces a paint at the new size.
        f.view->grab();
        QCOMPARE(int(f.calls.size()), 2);
        QCOMPARE(f.calls[0].rect, QRect(-200, 0, 800, 600));
        QCOMPARE(f.calls[1].rect, QRect(600, 0, 800, 600));
        QTest::mouseRelease(f.view.get(), Qt::LeftButton, {}, press - QPoint(100, 0), 100);
    }

    // Attachment follows show() and hide() immediately, without waiting for the window to be
    // exposed.
    void attachedWhileShown()
    {
        PagingView view;
        QVERIFY(!view.isAttached());
        view.resize(kWidth, kHeight);
        view.show();
        QVERIFY(view.isAttached());
        view.hide();
        QVERIFY(!view.isAttached());
    }
};

// The moc file has to be included after the class: a Q_OBJECT class declared in a .cpp file gets
// its meta-object code from there, and Qt Test finds the test slots through it.
ZV_TEST_MAIN(TestPagingView)
#include "test_paging_view.moc"
