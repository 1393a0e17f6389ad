/*
 * Checks how the source file helper builds remote paths, cache file paths and local folders,
 * without reading or writing a book. The tests are table-driven: a _data slot fills rows, and the
 * slot of the same name runs once per row. Cache paths go through a coroutine that turns a thrown
 * error into text, so accepted and refused inputs arrive as one string. Expected folders are built
 * on the documents folder Qt reports at run time. Two of the tests also require that asking for a
 * path leaves no folder behind.
 */
#include "support/test_support.h"

#include "data/services/source_file_helper.h"
#include "utils/app_error.h"

#include <QDir>
#include <QStandardPaths>

#include <optional>

namespace {

// Asked anew on every call, so the expected paths follow whatever documents folder Qt reports for
// the running process instead of a fixed one.
QString documentsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// Sets just the three fields given here; the rest of the entity keeps its defaults, so a row's
// outcome cannot hang on a name or credentials.
SourceEntity source(qint64 id, const QString &type, const QString &uri = QString())
{
    SourceEntity s;
    s.id = id;
    s.type = type;
    s.uri = uri;
    return s;
}

// "kind: message" of a failure, or the path.
QCoro::Task<QString> cacheFileOrError(SourceEntity src, QString path)
{
    // The parameters are taken by value, so the coroutine frame holds its own copies and the
    // caller's temporaries may end while the task is still suspended.
    try {
        co_return co_await SourceFileHelper::localCacheFileForSource(src, path);
    } catch (const std::exception &e) {
        // Turning the exception into a result lets cacheFile() tell the two outcomes apart by the
        // start of the text.
        co_return describeError(e);
    }
}

} // namespace

class TestSourceFileHelper : public QObject {
    Q_OBJECT
private slots:
    void joinRemotePath_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("rel");
        QTest::addColumn<QString>("joined");
        QTest::newRow("empty base, root") << "" << "/" << "/";
        QTest::newRow("empty base, empty path") << "" << "" << "/";
        // Here "//" means the folder itself, so the base comes back as "/dav/" and not as
        // "/dav///". The row with three slashes below marks the limit: "/dav" and "///" are simply
        // joined.
        QTest::newRow("double slash is the folder itself") << "/dav/" << "//" << "/dav/";
        QTest::newRow("relative path gets its slash") << "/dav" << "Kids/Story.pdf" << "/dav/Kids/Story.pdf";
        QTest::newRow("file below a base") << "/share/books" << "/Kids/Story.pdf" << "/share/books/Kids/Story.pdf";
        QTest::newRow("root keeps the trailing slash") << "/share/books" << "/" << "/share/books/";
        QTest::newRow("sub-folder has none") << "/share/books" << "/Kids" << "/share/books/Kids";
        QTest::newRow("empty base, relative") << "" << "Kids" << "/Kids";
        QTest::newRow("base without leading slash") << "share" << "/a" << "/share/a";
        QTest::newRow("trailing slash of the path kept") << "/dav/" << "/Kids/" << "/dav/Kids/";
        // Joining adds a slash only where one is missing; doubled slashes inside either part
        // survive, so "/dav//" and "/a//b" give "/dav//a//b".
        QTest::newRow("nothing collapsed") << "/dav//" << "/a//b" << "/dav//a//b";
        QTest::newRow("three slashes are not the root") << "/dav" << "///" << "/dav///";
        QTest::newRow("encoded dots are not decoded") << "/dav" << "/%2e%2e/x" << "/dav/%2e%2e/x";
        QTest::newRow("percent-encoded base as given") << "/My%20Books" << "/小猫.pdf" << "/My%20Books/小猫.pdf";
    }

    void joinRemotePath()
    {
        QFETCH(QString, base);
        QFETCH(QString, rel);
        QFETCH(QString, joined);
        QCOMPARE(SourceFileHelper::joinRemotePath(base, rel), joined);
    }

    // An accepted path has the shape type/id/path, which keeps equal paths of two sources apart:
    // "/Kids/Story.pdf" lands in smb/7, webdav/7 or smb/8.
    void cacheFile_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // below the cache root, or "ArgumentError"
        QTest::newRow("smb book") << "smb" << qint64(7) << "/Kids/Story.pdf" << "smb/7/Kids/Story.pdf";
        QTest::newRow("same path, other type") << "webdav" << qint64(7) << "/Kids/Story.pdf" << "webdav/7/Kids/Story.pdf";
        QTest::newRow("same path, other id") << "smb" << qint64(8) << "/Kids/Story.pdf" << "smb/8/Kids/Story.pdf";
        QTest::newRow("sidecar beside its book") << "smb" << qint64(7) << "/Kids/Story.sync.json" << "smb/7/Kids/Story.sync.json";
        QTest::newRow("path without leading slash") << "smb" << qint64(7) << "Kids/Story.pdf" << "smb/7/Kids/Story.pdf";
        // Dropping one slash from "//Kids/x.pdf" leaves "/Kids/x.pdf", and appending that to
        // "smb/7/" gives the double slash expected here.
        QTest::newRow("only one leading slash removed") << "smb" << qint64(7) << "//Kids/x.pdf" << "smb/7//Kids/x.pdf";
        QTest::newRow("root") << "webdav" << qint64(3) << "/" << "webdav/3";
        QTest::newRow("chinese and blanks") << "smb" << qint64(7) << "/小猫 故事.pdf" << "smb/7/小猫 故事.pdf";
        QTest::newRow("encoded dots are just a name") << "smb" << qint64(7) << "/%2e%2e/x" << "smb/7/%2e%2e/x";
        QTest::newRow("three dots are just a name") << "smb" << qint64(7) << "/.../x" << "smb/7/.../x";
        QTest::newRow("dot segment stays inside") << "smb" << qint64(7) << "/a/./b" << "smb/7/a/./b";
        QTest::newRow("escape: parent of the root") << "smb" << qint64(7) << "/../x" << "ArgumentError";
        QTest::newRow("escape: deeper") << "smb" << qint64(7) << "/a/../../x" << "ArgumentError";
        QTest::newRow("escape: bare dots") << "smb" << qint64(7) << ".." << "ArgumentError";
        // "/a/.." would resolve to the source's own folder and not above it, yet it is refused
        // too: a ".." segment is an error wherever it would lead.
        QTest::newRow("escape: trailing dots") << "smb" << qint64(7) << "/a/.." << "ArgumentError";
        // Backslashes count as separators in this check, even on a platform where they are
        // ordinary characters of a file name.
        QTest::newRow("escape: backslashes") << "smb" << qint64(7) << "/a\\..\\..\\x" << "ArgumentError";
        QTest::newRow("escape: through the type") << "../x" << qint64(7) << "/a" << "ArgumentError";
        QTest::newRow("type with a separator") << "a/b" << qint64(7) << "/a" << "ArgumentError";
        QTest::newRow("empty type") << "" << qint64(7) << "/a" << "ArgumentError";
        // The NUL is joined in as a QChar because a plain C string literal would end at it when
        // converted to QString.
        QTest::newRow("nul in the path") << "smb" << qint64(7) << QStringLiteral("/a") + QChar(0) + QStringLiteral("/x") << "ArgumentError";
    }

    void cacheFile()
    {
        QFETCH(QString, type);
        QFETCH(qint64, id);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const QString root = documentsDir() + QStringLiteral("/ZorviaCache");
        const QString got = zvtest::await(cacheFileOrError(source(id, type), path));
        if (expected == QLatin1String("ArgumentError")) {
            QVERIFY2(got.startsWith(QStringLiteral("ArgumentError: ")), qPrintable(got));
            QVERIFY2(!got.startsWith(root), qPrintable(got));
        } else {
            QCOMPARE(got, root + QLatin1Char('/') + expected);
            // The same source and path always give the same file.
            QCOMPARE(SourceFileHelper::cacheFileFor(source(id, type), path), got);
        }
        // Working out a cache path must not create the cache folder. The check needs a documents
        // folder that held no ZorviaCache before the run.
        QVERIFY(!QFileInfo::exists(root));
    }

    void localFolders_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("root"); // "{docs}" filled in
        QTest::newRow("built-in") << "local://" << "{docs}/Zorvia";
        QTest::newRow("built-in + relative") << "local://Kids/小猫" << "{docs}/Zorvia/Kids/小猫";
        // The percent escapes of a file URI are decoded as UTF-8: %20 becomes a blank and
        // %E4%B9%A6 becomes 书.
        QTest::newRow("file URI decoded") << "file:///srv/My%20Books/%E4%B9%A6" << "/srv/My Books/书";
        QTest::newRow("plain path") << "/srv/books" << "/srv/books";
        QTest::newRow("anything else unchanged") << "D:\\Books" << "D:\\Books";
    }

    void localFolders()
    {
        QFETCH(QString, uri);
        QFETCH(QString, root);
        // The placeholder is filled in here; rows without it, such as "/srv/books", pass through
        // unchanged.
        root.replace(QStringLiteral("{docs}"), documentsDir());
        zvtest::ConsoleCapture console;
        QCOMPARE(zvtest::await(SourceFileHelper::resolveLocalRoot(uri)), root);
        QCOMPARE(zvtest::await(SourceFileHelper::defaultLocalBase()), documentsDir() + QStringLiteral("/Zorvia"));
        QCOMPARE(zvtest::await(SourceFileHelper::cacheRootDir()), documentsDir() + QStringLiteral("/ZorviaCache"));
        // Resolving folders must print nothing, also for the row whose text is neither a URI nor
        // an absolute Unix path.
        QCOMPARE(console.lines(), QStringList());
        QVERIFY(!QFileInfo::exists(documentsDir() + QStringLiteral("/Zorvia")));
        QVERIFY(!QFileInfo::exists(documentsDir() + QStringLiteral("/ZorviaCache")));
    }
};

ZV_TEST_MAIN(TestSourceFileHelper)
#include "test_source_file_helper.moc"
