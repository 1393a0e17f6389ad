/*
 * Keeps a list of routes in step with the pages of a stacked widget, the last route being the
 * visible one. A push adds the page, tells the page, the observer and the signal's listeners, then
 * suspends on the route's promise. pop undoes this in turn: it uncovers the previous page,
 * restores its focus, notifies, and only then fulfils the promise that lets the pusher continue.
 * Back requests go to the top page first and end in pop when it declines.
 */
#include "widgets/navigator.h"

#include "widgets/dialog_back_key.h"

#include "utils/app_error.h"

#include <QApplication>
#include <QCoroFuture>
#include <QStackedWidget>

PageRoute::PageRoute(Navigator *navigator, QString name, QVariant argument)
    : QObject(navigator), _navigator(navigator), _name(std::move(name)), _argument(std::move(argument))
{
}

bool PageRoute::isCurrent() const
{
    return _navigator && _navigator->currentRoute() == this;
}

void RouteObserver::subscribe(RouteAware *screen, PageRoute *route)
{
    _subscribers[route].insert(screen);
}

// A screen may be subscribed to several routes, so all sets are searched, and those left empty are
// dropped.
void RouteObserver::unsubscribe(RouteAware *screen)
{
    for (auto it = _subscribers.begin(); it != _subscribers.end();) {
        it->remove(screen);
        if (it->isEmpty())
            it = _subscribers.erase(it);
        else
            ++it;
    }
}

bool RouteObserver::isSubscribed(RouteAware *screen) const
{
    for (const auto &set : _subscribers)
        if (set.contains(screen))
            return true;
    return false;
}

void RouteObserver::didPush(PageRoute *route, PageRoute *previous)
{
    // value() returns a copy of the set, so a screen may subscribe or unsubscribe within its
    // callback without disturbing the loop.
    for (RouteAware *s : _subscribers.value(route))
        s->didPush();
    if (previous)
        for (RouteAware *s : _subscribers.value(previous))
            s->didPushNext();
}

void RouteObserver::didPop(PageRoute *route, PageRoute *previous)
{
    for (RouteAware *s : _subscribers.value(route))
        s->didPop();
    // The keys are plain pointers and pop deletes the route soon after, so the entry must not
    // outlast it.
    _subscribers.remove(route);
    if (previous)
        for (RouteAware *s : _subscribers.value(previous))
            s->didPopNext();
}

PageRoute *RoutePage::route() const
{
    Navigator *nav = Navigator::of(this);
    return nav ? nav->routeOf(this) : nullptr;
}

Navigator::Navigator(QStackedWidget *stack, QHash<QString, RouteFactory> routes, RouteObserver *observer,
                     QObject *parent)
    : QObject(parent), _stack(stack), _table(std::move(routes)), _observer(observer)
{
    _stack->setProperty("zvNavigator", QVariant::fromValue(static_cast<QObject *>(this)));
    // Every dialog that a screen of a navigator opens is left with Back.
    DialogBackKey::install();
}

Navigator::~Navigator()
{
    // Finishes the routes still open with an invalid QVariant, so that a pending push gets a
    // result. The routes are children of the navigator and still exist at this point.
    for (PageRoute *route : _routes) {
        route->_result.addResult(QVariant());
        route->_result.finish();
    }
}

// Climbs the parents to the nearest stack that carries the property set in the constructor; a page
// gets there because addWidget makes it a child of the stack.
Navigator *Navigator::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property("zvNavigator");
        if (v.isValid())
            return qobject_cast<Navigator *>(v.value<QObject *>());
    }
    return nullptr;
}

PageRoute *Navigator::routeOf(const QWidget *widget) const
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        for (PageRoute *route : _routes)
            if (route->_page == w)
                return route;
    return nullptr;
}

QCoro::Task<QVariant> Navigator::push(QString name, QVariant argument)
{
    const auto factory = _table.value(name);
    // Checked before a route is created, so an unknown name leaves the stack untouched; the
    // exception reaches the caller when it awaits the task.
    if (!factory)
        throw AppError(ErrorKind::route, QStringLiteral("未知页面: %1").arg(name));
    auto *route = new PageRoute(this, name, std::move(argument));
    QVariant value = co_await _pushRoute(route, factory());
    co_return value;
}

QCoro::Task<QVariant> Navigator::pushPage(QWidget *page)
{
    auto *route = new PageRoute(this, QString(), QVariant());
    route->_fullscreenDialog = true;
    QVariant value = co_await _pushRoute(route, page);
    co_return value;
}

QCoro::Task<QVariant> Navigator::_pushRoute(PageRoute *route, QWidget *page)
{
    // Read before the append below, after which currentRoute() would be the new route itself.
    PageRoute *previous = currentRoute();
    route->_result.start();
    // The local future keeps the result reachable after pop has scheduled the route for deletion.
    QFuture<QVariant> result = route->_result.future();
    // Has to be noted before the new page takes the focus.
    if (previous)
        previous->_focusBeforeCover = QApplication::focusWidget();
    route->_page = page;
    _routes.append(route);
    _stack->addWidget(page);
    _stack->setCurrentWidget(page);
    page->setFocus(Qt::OtherFocusReason);
    // Runs once the route is listed and the page is in the stack, as route() needs both. Coming
    // before didPush, it lets a page that subscribes here hear of its own push.
    if (auto *rp = qobject_cast<RoutePage *>(page))
        rp->onRouteOpened();
    if (_observer)
        _observer->didPush(route, previous);
    emit routePushed(route);
    QVariant value = co_await result;
    co_return value;
}

void Navigator::pop(QVariant result)
{
    if (!canPop())
        return;
    PageRoute *route = _routes.takeLast();
    PageRoute *previous = currentRoute();
    if (route->_page) {
        _stack->removeWidget(route->_page);
        route->_page->hide();
        // Deferred because pop may be called from one of the page's own event handlers.
        route->_page->deleteLater();
    }
    _stack->setCurrentWidget(previous->_page);
    // The saved widget may have been deleted or moved elsewhere meanwhile; then the page itself
    // takes the focus.
    if (previous->_focusBeforeCover && previous->_page
        && previous->_page->isAncestorOf(previous->_focusBeforeCover))
        previous->_focusBeforeCover->setFocus(Qt::OtherFocusReason);
    else if (previous->_page)
        previous->_page->setFocus(Qt::OtherFocusReason);
    if (_observer)
        _observer->didPop(route, previous);
    emit routePopped(route);
    route->_result.addResult(result);
    route->_result.finish();
    route->deleteLater();
}

void Navigator::handleBackRequest()
{
    PageRoute *top = currentRoute();
    if (!top)
        return;
    // A page that is no RoutePage, which pushPage allows, has no say and is closed directly.
    if (auto *rp = qobject_cast<RoutePage *>(top->_page.data()))
        if (rp->onBackRequested())
            return;
    pop();
}
