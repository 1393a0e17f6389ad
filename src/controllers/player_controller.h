#pragma once

#include <QObject>

// A shared model kept for the players; it holds nothing yet and never notifies.
class PlayerController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void changed();
};
