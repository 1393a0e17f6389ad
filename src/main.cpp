#include "app.h"

#include <QApplication>

int main(int argc, char **argv)
{
    ZorviaApp::configureApplicationIdentity();
    QApplication app(argc, argv);
    ZorviaApp w;
    w.showMaximized();
    return app.exec();
}
