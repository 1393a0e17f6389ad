#pragma once

#include <QObject>

// A shared model kept for the reader; it holds nothing yet and never notifies.
class ReaderController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void changed();
};
