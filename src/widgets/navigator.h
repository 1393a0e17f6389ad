#pragma once

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QStackedWidget;
class Navigator;

// One page route on the navigator's stack.
class PageRoute : public QObject {
    Q_OBJECT
public:
    const QString &name() const { return _name; }
    const QVariant &argument() const { return _argument; }
    QWidget *page() const { return _page; }
    // Whether this route is the top-most one (remote keys are meant for its screen only).
    bool isCurrent() const;
    Navigator *navigator() const { return _navigator; }
    // A screen pushed over the others as a full-screen dialog (closed by its title bar's close
    // control rather than a back arrow); it hands its result back to the one who pushed it.
    bool isFullscreenDialog() const { return _fullscreenDialog; }

private:
    friend class Navigator;
    PageRoute(Navigator *navigator, QString name, QVariant argument);
    Navigator *_navigator;
    QString _name;
    QVariant _argument;
    bool _fullscreenDialog = false;
    QPointer<QWidget> _page;
    QPointer<QWidget> _focusBeforeCover;
    QPromise<QVariant> _result;
};

// A screen that wants to hear about its route's transitions.
class RouteAware {
public:
    virtual ~RouteAware() = default;
    virtual void didPush() {}
    virtual void didPop() {}
    virtual void didPushNext() {}
    virtual void didPopNext() {}
};

// Tells subscribed screens when their route is pushed, popped, covered or uncovered.
class RouteObserver {
public:
    void subscribe(RouteAware *screen, PageRoute *route);
    void unsubscribe(RouteAware *screen);
    bool isSubscribed(RouteAware *screen) const;

    void didPush(PageRoute *route, PageRoute *previous);
    void didPop(PageRoute *route, PageRoute *previous);

private:
    QHash<PageRoute *, QSet<RouteAware *>> _subscribers;
};

// A screen built by a route: reads its argument from its route once it is open, and may
// handle the back request itself.
class RoutePage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    PageRoute *route() const;
    // Called once the page is on the stack and its route argument can be read.
    virtual void onRouteOpened() {}
    // True when the page handled Back itself; otherwise the route is closed.
    virtual bool onBackRequested() { return false; }
};

using RouteFactory = std::function<QWidget *()>;

// Named routes with arguments and awaitable results over a stack of screens. The navigator
// knows no screen of the application: the table of routes is handed to it.
class Navigator : public QObject {
    Q_OBJECT
public:
    Navigator(QStackedWidget *stack, QHash<QString, RouteFactory> routes, RouteObserver *observer,
              QObject *parent = nullptr);
    // The observer the screens of this navigator subscribe to (may be null).
    RouteObserver *observer() const { return _observer; }
    ~Navigator() override;

    // Opens a route; the task completes with the result the route is closed with.
    QCoro::Task<QVariant> push(QString name, QVariant argument = {});
    // Opens a screen built by the caller as a full-screen dialog route (the navigator takes
    // ownership); the task completes with the result the route is closed with (none when it
    // was closed by Back or its close control).
    QCoro::Task<QVariant> pushPage(QWidget *page);
    // Closes the top route with a result (the first route is never closed).
    void pop(QVariant result = {});
    bool canPop() const { return _routes.size() > 1; }
    PageRoute *currentRoute() const { return _routes.isEmpty() ? nullptr : _routes.last(); }
    PageRoute *routeOf(const QWidget *widget) const;
    QList<PageRoute *> routes() const { return _routes; }
    // Back, Escape, Browser Back: the top page handles it, or its route is closed.
    void handleBackRequest();

    static Navigator *of(const QWidget *widget);

signals:
    void routePushed(PageRoute *route);
    void routePopped(PageRoute *route);

private:
    QCoro::Task<QVariant> _pushRoute(PageRoute *route, QWidget *page);

    QStackedWidget *_stack;
    QHash<QString, RouteFactory> _table;
    RouteObserver *_observer;
    QList<PageRoute *> _routes;
};
