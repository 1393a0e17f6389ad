#pragma once

#include "widgets/navigator.h"

class QLabel;

// A screen not built out yet: it shows the title of what it was opened for.
class PlaceholderPage : public RoutePage {
    Q_OBJECT
public:
    explicit PlaceholderPage(QWidget *parent = nullptr);
    void onRouteOpened() override;

private:
    QLabel *_label = nullptr;
};
