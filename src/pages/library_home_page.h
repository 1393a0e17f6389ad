#pragma once

#include "core/app_routes.h"

class LibraryController;
class QLabel;
class QVBoxLayout;

// The library home screen ("/").
class LibraryHomePage : public RoutePage, public RouteAware {
    Q_OBJECT
public:
    explicit LibraryHomePage(QWidget *parent = nullptr);
    ~LibraryHomePage() override;

    void onRouteOpened() override;

private:
    void _rebuild();

    LibraryController *_controller = nullptr;
    QLabel *_sourcesLabel = nullptr;
};
