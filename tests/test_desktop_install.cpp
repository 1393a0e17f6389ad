// `cmake --install` of the build: the program, a valid desktop entry that offers it for PDF
// files and names the window it opens, the icon in the hicolor theme, and beside them the
// metainfo, the manual page and the copyright.
#include "support/program_run.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace {

using zvtest::runProgram;

// Both streams, for a failure message.
QString output(const zvtest::ProgramRun &run)
{
    return run.out + run.err;
}

const QList<int> pngSizes{16, 24, 32, 48, 64, 128, 256};

// The entry is named by the id the window gives the desktop.
QString entryName()
{
    return QGuiApplication::desktopFileName() + QStringLiteral(".desktop");
}

// Key -> value of the entry's [Desktop Entry] group.
QHash<QString, QString> readEntry(const QString &file)
{
    QHash<QString, QString> keys;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return keys;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    bool inGroup = false;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('[')))
            inGroup = line == QLatin1String("[Desktop Entry]");
        else if (inGroup && line.contains(QLatin1Char('=')) && !line.startsWith(QLatin1Char('#')))
            keys.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    }
    return keys;
}

} // namespace

class TestDesktopInstall : public QObject {
    Q_OBJECT
private slots:
    void installsTheProgramItsEntryAndItsIcon()
    {
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        const zvtest::ProgramRun install = runProgram(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(ZV_BUILD_DIR),
                                                         QStringLiteral("--prefix"), prefix.path()});
        QVERIFY2(install.exitCode == 0, qPrintable(output(install)));
        const QDir root(prefix.path());

        // The program, which runs from there.
        const QString program = root.filePath(QStringLiteral("bin/pelloro-zorvia"));
        QVERIFY(QFileInfo(program).isExecutable());
        const zvtest::ProgramRun version = runProgram(program, {QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out, QStringLiteral("Pelloro Zorvia %1\n").arg(QCoreApplication::applicationVersion()));

        // The desktop entry passes the freedesktop validator...
        const QString entry = root.filePath(QStringLiteral("share/applications/") + entryName());
        QVERIFY(QFileInfo::exists(entry));
        const zvtest::ProgramRun validate = runProgram(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(validate.exitCode == 0, qPrintable(output(validate)));
        QVERIFY2(!output(validate).contains(QLatin1String("error:")) && !output(validate).contains(QLatin1String("warning:")),
                 qPrintable(output(validate)));
        // ... and says what a desktop needs to list the program and hand it a PDF.
        const QHash<QString, QString> keys = readEntry(entry);
        QCOMPARE(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
        QCOMPARE(keys.value(QStringLiteral("Name")), QStringLiteral("Pelloro Zorvia"));
        QCOMPARE(keys.value(QStringLiteral("Name[zh_CN]")), QStringLiteral("伴读绘本"));
        QVERIFY(!keys.value(QStringLiteral("Comment")).isEmpty());
        QVERIFY(!keys.value(QStringLiteral("Comment[zh_CN]")).isEmpty());
        QCOMPARE(keys.value(QStringLiteral("Exec")), QStringLiteral("pelloro-zorvia %f"));
        QCOMPARE(keys.value(QStringLiteral("Icon")), QStringLiteral("pelloro-zorvia"));
        QCOMPARE(keys.value(QStringLiteral("Terminal")), QStringLiteral("false"));
        QCOMPARE(keys.value(QStringLiteral("MimeType")), QStringLiteral("application/pdf;"));
        const QStringList categories = keys.value(QStringLiteral("Categories")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const char *category : {"AudioVideo", "Audio", "Education"})
            QVERIFY2(categories.contains(QLatin1String(category)), category);
        // The window the program opens belongs to this entry: its X11 class is the application
        // name, its Wayland app id the entry's file name.
        QCOMPARE(keys.value(QStringLiteral("StartupWMClass")), QCoreApplication::applicationName());
        QCOMPARE(QFileInfo(entry).completeBaseName(), QGuiApplication::desktopFileName());
        // Installed straight into a prefix, the MIME-type cache offers it for PDF files at once.
        QFile cache(root.filePath(QStringLiteral("share/applications/mimeinfo.cache")));
        QVERIFY(cache.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(cache.readAll()).contains(QStringLiteral("application/pdf=%1;").arg(entryName())));

        // The icon: scalable, and the bitmap sizes made at build time.
        QFile svg(root.filePath(QStringLiteral("share/icons/hicolor/scalable/apps/pelloro-zorvia.svg")));
        QVERIFY(svg.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&svg);
        QVERIFY(xml.readNextStartElement());
        QCOMPARE(xml.name(), QLatin1String("svg"));
        while (!xml.atEnd())
            xml.readNext();
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        for (int size : pngSizes) {
            const QString file = root.filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/pelloro-zorvia.png").arg(size));
            const QImage image(file);
            QVERIFY2(!image.isNull(), qPrintable(file));
            QCOMPARE(image.size(), QSize(size, size));
            // Round corners: transparent outside, painted inside.
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
        }
    }

    // A package build stages into DESTDIR: same files, and no caches of the build machine.
    void stagedInstallLeavesTheCachesToThePackage()
    {
        QTemporaryDir stage;
        QVERIFY(stage.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DESTDIR"), stage.path());
        const zvtest::ProgramRun install = runProgram(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(ZV_BUILD_DIR),
                                                         QStringLiteral("--prefix"), QStringLiteral("/usr")},
                                env);
        QVERIFY2(install.exitCode == 0, qPrintable(output(install)));
        const QDir root(stage.path() + QStringLiteral("/usr"));
        QVERIFY(QFileInfo(root.filePath(QStringLiteral("bin/pelloro-zorvia"))).isExecutable());
        for (const QString &file : {QStringLiteral("share/applications/") + entryName(),
                                    QStringLiteral("share/icons/hicolor/scalable/apps/pelloro-zorvia.svg"),
                                    QStringLiteral("share/metainfo/%1.metainfo.xml").arg(QGuiApplication::desktopFileName()),
                                    QStringLiteral("share/man/man1/pelloro-zorvia.1.gz"),
                                    QStringLiteral("share/doc/pelloro-zorvia/copyright")})
            QVERIFY2(QFileInfo::exists(root.filePath(file)), qPrintable(file));
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("share/applications/mimeinfo.cache"))));
    }
};

ZV_TEST_MAIN(TestDesktopInstall)
#include "test_desktop_install.moc"
