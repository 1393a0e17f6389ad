/*
 * Checks that a page built by the caller and handed to pushPage becomes a full-screen dialog
 * route, and that the value it is popped with comes back through the awaited task. Each test gets
 * a new navigator that holds just the home route. The closing step is queued on the event loop
 * before the task is awaited, because the test function does not go on until the route has closed.
 */
#include "support/test_support.h"

#include "core/route_names.h"
#include "widgets/navigator.h"

#include <QPointer>
#include <QStackedWidget>
#include <QTimer>

#include <memory>

// A screen built by its caller, pushed as a full-screen dialog route.
class TestNavigatorDialogRoute : public QObject {
    Q_OBJECT

    std::unique_ptr<QStackedWidget> _stack;
    RouteObserver _observer;
    // Owned by _stack, its parent, so cleanup() clears this pointer once the stack is gone.
    Navigator *_nav = nullptr;

private slots:
    void init()
    {
        _stack = std::make_unique<QStackedWidget>();
        _nav = new Navigator(_stack.get(), {{AppRoutes::home, [] { return new RoutePage; }}}, &_observer,
                             _stack.get());
        QCoro::Task<QVariant> home = _nav->push(AppRoutes::home);
        Q_UNUSED(home);
    }

    void cleanup()
    {
        _stack.reset();
        _nav = nullptr;
    }

    void pushedPageReturnsItsResult_data()
    {
        QTest::addColumn<QVariant>("result");
        QTest::newRow("true") << QVariant(true);
        QTest::newRow("false") << QVariant(false);
        // An invalid QVariant stands for a page closed without an answer, which must stay distinct
        // from false.
        QTest::newRow("no result") << QVariant();
    }
    void pushedPageReturnsItsResult()
    {
        QFETCH(QVariant, result);
        // The QPointer turns null when the page is deleted, which is how the end of the test sees
        // that the navigator let it go.
        QPointer<RoutePage> page = new RoutePage;
        QCoro::Task<QVariant> pushed = _nav->pushPage(page);
        PageRoute *route = _nav->currentRoute();
        QCOMPARE(route->page(), page.data());
        QVERIFY(route->isFullscreenDialog());
        QVERIFY(!_nav->routes().first()->isFullscreenDialog());
        QCOMPARE(_stack->currentWidget(), page.data());
        QCOMPARE(page->route(), route);

        QTimer::singleShot(0, _nav, [this, result] { _nav->pop(result); });
        const QVariant got = zvtest::await(std::move(pushed));
        QCOMPARE(got.isValid(), result.isValid());
        if (result.isValid())
            QCOMPARE(got, result);
        QCOMPARE(_nav->routes().size(), 1);
        // The navigator owned the page and let it go with its route.
        QTRY_VERIFY(page.isNull());
    }

    void backClosesItWithoutAResult()
    {
        QCoro::Task<QVariant> pushed = _nav->pushPage(new RoutePage);
        QTimer::singleShot(0, _nav, [this] { _nav->handleBackRequest(); });
        QVERIFY(!zvtest::await(std::move(pushed)).isValid());
        QCOMPARE(_nav->routes().size(), 1);
    }
};

ZV_TEST_MAIN(TestNavigatorDialogRoute)
#include "test_navigator_dialog_route.moc"
