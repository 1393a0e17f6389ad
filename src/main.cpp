#include "app.h"
#include "command_line.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

int main(int argc, char **argv)
{
    ZorviaApp::configureApplicationIdentity();
    // Before the toolkit: --help, --version and a wrong option end without a window, and
    // without needing a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine commandLine = CommandLine::parse(arguments);
    if (commandLine.exitCode) {
        const QByteArray text = commandLine.output.toLocal8Bit();
        std::FILE *stream = *commandLine.exitCode == 0 ? stdout : stderr;
        std::fwrite(text.constData(), 1, size_t(text.size()), stream);
        std::fflush(stream);
        return *commandLine.exitCode;
    }

    // 1. The toolkit, so platform services work before the first frame.
    QApplication app(argc, argv);
    // The installed icon (nothing when the program runs from its build folder).
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("pelloro-zorvia")));
    QCoro::Task<bool> startUp = ZorviaApp::startUp();
    const std::optional<QString> book = commandLine.bookPath;
    QCoro::connect(std::move(startUp), &app, [&app, book](bool started) {
        // Without its database the program has nothing to show: end instead of idling
        // without a window.
        if (!started) {
            app.exit(1);
            return;
        }
        if (book)
            ZorviaApp::openBookAtStartUp(*book);
    });
    // Quitting ends the process promptly: worker threads still in a blocking call (an SMB read,
    // the audio player's network stream, a render) are not waited for.
    ZorviaApp::finishProcess(app.exec());
}
