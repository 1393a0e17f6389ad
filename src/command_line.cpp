#include "command_line.h"

#include "app.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

// The toolkit's own options, which it takes out of the command line itself later ("-style",
// "-platform", and "-session" from a desktop session that restarts the program): accepted and
// passed over, not shown in the usage.
void addToolkitOptions(QCommandLineParser &parser)
{
    const char *const withValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                     "qwindowgeometry", "qwindowicon", "qwindowtitle", "session",
                                     "display", "geometry", "name", "title", "style", "stylesheet",
                                     "qmljsdebugger"};
    const char *const flags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    for (const char *name : withValue) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : flags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// A path or a file URL (as some file managers hand over) -> an absolute local path.
QString absoluteBookPath(const QString &argument)
{
    QString path = argument;
    if (path.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(path);
        if (url.isLocalFile())
            path = url.toLocalFile();
    }
    // Not resolved through symbolic links: the companions are looked for beside the book the
    // user chose, where the file manager shows it.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

CommandLine CommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    // "-platform" is one option, not -p -l -a ...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("%1 reads picture books along with their recorded audio: the pages of a PDF book "
                       "turn by themselves as its narration plays.")
            .arg(ZorviaApp::title));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and end."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and end."));
    parser.addOption(help);
    parser.addOption(version);
    addToolkitOptions(parser);
    parser.addPositionalArgument(
        QStringLiteral("book.pdf"),
        QStringLiteral("A PDF book to open over the library, with the audio (.mp3, .m4a) and the sync "
                       "file (.sync.json) of the same name beside it. Back leads to the library."),
        QStringLiteral("[book.pdf]"));

    const QString program = arguments.isEmpty() ? QStringLiteral("pelloro-zorvia")
                                                : QFileInfo(arguments.first()).fileName();
    // Without an application object the parser does not know the program's name.
    QString usage = parser.helpText();
    usage.replace(QLatin1String("<executable_name>"), program);

    CommandLine result;
    const auto fail = [&](const QString &message) {
        result.exitCode = 2;
        result.output = program + QStringLiteral(": ") + message + QStringLiteral("\n\n") + usage;
        return result;
    };
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(help)) {
        result.exitCode = 0;
        result.output = usage;
        return result;
    }
    if (parser.isSet(version)) {
        result.exitCode = 0;
        result.output = ZorviaApp::title + QLatin1Char(' ') + QCoreApplication::applicationVersion()
            + QLatin1Char('\n');
        return result;
    }
    const QStringList books = parser.positionalArguments();
    if (books.size() > 1)
        return fail(QStringLiteral("one book at a time, %1 given.").arg(books.size()));
    if (books.size() == 1) {
        if (books.first().isEmpty())
            return fail(QStringLiteral("the book's path is empty."));
        result.bookPath = absoluteBookPath(books.first());
    }
    return result;
}
