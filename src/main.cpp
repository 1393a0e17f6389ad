#include "app.h"

#include <QApplication>

int main(int argc, char **argv)
{
    ZorviaApp::configureApplicationIdentity();
    // 1. The toolkit, so platform services work before the first frame.
    QApplication app(argc, argv);
    QCoro::Task<bool> startUp = ZorviaApp::startUp();
    QCoro::connect(std::move(startUp), &app, [&app](bool started) {
        // Without its database the program has nothing to show: end instead of idling
        // without a window.
        if (!started)
            app.exit(1);
    });
    return app.exec();
}
