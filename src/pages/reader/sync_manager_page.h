#pragma once

#include "core/app_routes.h"

class QLabel;

// Until this screen is built out it shows what it was opened for.
class SyncManagerPage : public RoutePage {
    Q_OBJECT
public:
    explicit SyncManagerPage(QWidget *parent = nullptr);
    void onRouteOpened() override;

private:
    QLabel *_label = nullptr;
};
