#pragma once

#include "widgets/navigator.h"

#include <QWidget>

#include <QCoroTask>

#include <memory>

class AppServices;
class QStackedWidget;

// The root application: the theme, the route table and the navigator over the screens. It owns
// the services (repository, source back ends, models) that it hands to the screens.
class ZorviaApp : public QWidget {
    Q_OBJECT
public:
    explicit ZorviaApp(std::shared_ptr<AppServices> services, QWidget *parent = nullptr);
    ~ZorviaApp() override;

    static inline const QString title = QStringLiteral("Pelloro Zorvia");

    Navigator *navigator() const { return _navigator; }
    AppServices &services() const { return *_services; }
    const std::shared_ptr<AppServices> &sharedServices() const { return _services; }
    RouteObserver &routeObserver() { return _routeObserver; }

    // Application name and organisation, which decide the application-data folder; the
    // version; the desktop entry the window belongs to.
    static void configureApplicationIdentity();

    // The start-up sequence: database, repository, audio back end, window, services, root
    // application. False when the database could not be opened.
    static QCoro::Task<bool> startUp();
    // Opens a book named on the command line (an absolute local path) in the reader over the
    // home screen, so Back leads to the library. A missing file or a non-PDF ends in the
    // reader's failure view.
    static void openBookAtStartUp(const QString &localPath);
    // Releases what startUp created (tests start the program again in the same process).
    static void shutDownForTests();
    // Ends the process after its event loop returned with code: the window and its screens go
    // first, then the process ends within a fraction of a second, whatever worker threads are
    // still doing (see ProcessExit).
    [[noreturn]] static void finishProcess(int code);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::shared_ptr<AppServices> _services;
    RouteObserver _routeObserver;
    QStackedWidget *_stack = nullptr;
    Navigator *_navigator = nullptr;
};
