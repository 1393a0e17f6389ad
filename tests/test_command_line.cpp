// The program's command line: --help, --version and wrong options on the real binary (which
// must end without a window: it is run without any display), and how a book argument becomes
// the path the reader opens.
#include "support/test_support.h"

#include "command_line.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// An exitCode of -1 stands for a program that crashed or did not finish in time, so it cannot be
// mistaken for the 0 and 2 the tests expect.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// The real program, with no display of any kind: if it tried to open a window, the toolkit
// would abort for want of an X server.
Run runProgram(const QStringList &args)
{
    QProcess process;
    // This is a copy of the test's own environment, so the removals below reach only the child
    // process.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Naming the platform overrides an inherited value such as offscreen, with which a window
    // could open unnoticed.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ZV_APP_BINARY), args);
    Run run;
    // The wait also returns false when the program could not be started, so the text in err covers
    // that case too.
    if (!process.waitForFinished(60000)) {
        process.kill();
        // The second wait lets the killed process end before its QProcess is destroyed.
        process.waitForFinished();
        run.err = QStringLiteral("the program did not end");
        return run;
    }
    // QProcess::exitCode() means something only after a normal exit.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The closing newline makes the startsWith checks cover the whole line: on stdout for help, on
// stderr after an error message.
const QString usageLine = QStringLiteral("Usage: pelloro-zorvia [options] [book.pdf]\n");

} // namespace

// The first two tests run the built program through runProgram; the last calls CommandLine::parse
// inside the test process, where the resulting path can be inspected.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void helpAndVersionEndWithoutAWindow_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("version");
        QTest::newRow("--help") << QStringList{"--help"} << false;
        QTest::newRow("-h") << QStringList{"-h"} << false;
        QTest::newRow("--version") << QStringList{"--version"} << true;
        QTest::newRow("-v") << QStringList{"-v"} << true;
    }
    void helpAndVersionEndWithoutAWindow()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, version);
        const Run run = runProgram(args);
        // Checked before the exit code, so that a failure shows the program's own message or the
        // time-out text and not just a number.
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 0);
        if (version) {
            QCOMPARE(run.out, QStringLiteral("Pelloro Zorvia %1\n").arg(QCoreApplication::applicationVersion()));
            // Without this an empty version on both sides would pass the comparison above. Only
            // the start is matched: 1.4 and 1.4.2 both pass.
            QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+")).match(QCoreApplication::applicationVersion()).hasMatch());
            return;
        }
        QVERIFY2(run.out.startsWith(usageLine), qPrintable(run.out));
        for (const char *part : {"-h, --help", "-v, --version", "book.pdf", ".sync.json"})
            QVERIFY2(run.out.contains(QLatin1String(part)), part);
        // The toolkit's own options are taken but not offered.
        QVERIFY(!run.out.contains(QLatin1String("platform")));
        QVERIFY(!run.out.contains(QLatin1String("help-all")));
    }

    void wrongCommandLinesPrintTheUsageToStderr_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown long option") << QStringList{"--bogus"} << QStringLiteral("Unknown option 'bogus'.");
        QTest::newRow("two books") << QStringList{"/tmp/a.pdf", "/tmp/b.pdf"}
                                   << QStringLiteral("one book at a time, 2 given.");
        // One empty argument is not the same as no argument, which is a valid start without a
        // book.
        QTest::newRow("empty path") << QStringList{""} << QStringLiteral("the book's path is empty.");
    }
    void wrongCommandLinesPrintTheUsageToStderr()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run run = runProgram(args);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.startsWith(QStringLiteral("pelloro-zorvia: ") + message + QStringLiteral("\n\n") + usageLine),
                 qPrintable(run.err));
    }

    // What the parser hands to start-up: nothing to print, and the book as an absolute path.
    void bookArgumentBecomesAnAbsolutePath_data()
    {
        // The folder exists only once the test body runs, so rows use placeholders: a leading @
        // becomes the folder's path, and url: turns the rest into a file URL.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected"); // relative to the test's folder; empty: no book
        QTest::newRow("no book") << QStringList{} << QString();
        QTest::newRow("absolute path") << QStringList{"@/Little Cat.pdf"} << QStringLiteral("Little Cat.pdf");
        QTest::newRow("relative path") << QStringList{"Little Cat.pdf"} << QStringLiteral("Little Cat.pdf");
        QTest::newRow("dot segments") << QStringList{"./sub/../小猫.pdf"} << QStringLiteral("小猫.pdf");
        QTest::newRow("file URL") << QStringList{"url:Little Cat.pdf"} << QStringLiteral("Little Cat.pdf");
        QTest::newRow("symbolic link, kept as given") << QStringList{"sub/Linked.pdf"} << QStringLiteral("sub/Linked.pdf");
        QTest::newRow("missing file") << QStringList{"gone/Missing.pdf"} << QStringLiteral("gone/Missing.pdf");
        QTest::newRow("name that looks like an option, after --")
            << QStringList{"--", "-odd.pdf"} << QStringLiteral("-odd.pdf");
        // The values must be taken along with their options: left over, offscreen and abc would
        // count as books, three in all, and more than one is an error.
        QTest::newRow("toolkit options pass") << QStringList{"-platform", "offscreen", "-session", "abc", "Little Cat.pdf"}
                                              << QStringLiteral("Little Cat.pdf");
        QTest::newRow("toolkit options alone") << QStringList{"-style", "Fusion", "--reverse"} << QString();
    }
    void bookArgumentBecomesAnAbsolutePath()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The folder as the program would see it (no symbolic links in the way).
        const QString base = QFileInfo(dir.path()).canonicalFilePath();
        QVERIFY(QDir(base).mkpath(QStringLiteral("sub")));
        for (const char *name : {"Little Cat.pdf", "小猫.pdf", "-odd.pdf"}) {
            QFile file(QDir(base).filePath(QString::fromUtf8(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // The target is absolute, so the link resolves from inside sub.
        QVERIFY(QFile::link(QDir(base).filePath(QStringLiteral("Little Cat.pdf")),
                            QDir(base).filePath(QStringLiteral("sub/Linked.pdf"))));
        for (QString &arg : args) {
            // For "@/Little Cat.pdf" mid(1) keeps the slash, giving the folder plus "/Little
            // Cat.pdf". In the URL form the space is encoded as %20, which the parser has to
            // decode.
            if (arg.startsWith(QLatin1Char('@')))
                arg = base + arg.mid(1);
            else if (arg.startsWith(QLatin1String("url:")))
                arg = QUrl::fromLocalFile(QDir(base).filePath(arg.mid(4))).toString(QUrl::FullyEncoded);
        }
        // The current directory belongs to the whole process. It is put back right after parsing,
        // before the checks, because a failing check returns from the function at once.
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(base));
        // The first element is the program's name, as in argv.
        const CommandLine parsed = CommandLine::parse(QStringList{QStringLiteral("/usr/bin/pelloro-zorvia")} + args);
        QDir::setCurrent(before);
        QVERIFY2(!parsed.exitCode, qPrintable(parsed.output));
        QCOMPARE(parsed.output, QString());
        // No book must leave bookPath unset, not set to an empty string.
        if (expected.isEmpty())
            QVERIFY(!parsed.bookPath);
        else
            QCOMPARE(parsed.bookPath.value_or(QString()), QDir(base).filePath(expected));
    }
};

ZV_TEST_MAIN(TestCommandLine)
#include "test_command_line.moc"
