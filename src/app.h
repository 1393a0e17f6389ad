#pragma once

#include <QWidget>

class ZorviaApp : public QWidget {
    Q_OBJECT
public:
    explicit ZorviaApp(QWidget *parent = nullptr);

    // Application name and organisation, which decide the application-data folder.
    static void configureApplicationIdentity();
};
