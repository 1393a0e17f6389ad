/*
 * Checks how a source's folder is listed: which children become library entries, how files sharing
 * a base name merge into one, and what is written to the console on the way. Local tests lay out
 * files where they need them and call scan(), which makes a back end for a source record, waits
 * for the listing and turns an exception into text; described() then flattens the entries for
 * comparison. init() gives each test and each data row an empty folder in _tmp, and cleanup()
 * removes it along with the Zorvia folder in the documents folder. Console checks need the capture
 * started before the scan.
 */
#include "support/test_support.h"

#include "data/services/sync_editor_files.h"
#include "data/sources/source_backend.h"
#include "data/sources/source_backends.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>
#include <cstdio>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

// Creates names under root; a trailing "/" makes a folder.
void makeTree(const QString &root, const QStringList &names)
{
    // Works through the names in order, and a file's folder has to exist by then: "Animals/" must
    // come before "Animals/inside.pdf". Folders are made with their parents. A second call adds to
    // the tree that is already there.
    QVERIFY(QDir().mkpath(root));
    for (const QString &name : names) {
        if (name.endsWith(QLatin1Char('/'))) {
            QVERIFY2(QDir().mkpath(root + QLatin1Char('/') + name), qPrintable(name));
        } else {
            QFile f(root + QLatin1Char('/') + name);
            QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(name));
            f.write("x");
        }
    }
}

QString documentsDir()
{
    // cleanup() deletes the Zorvia folder below this path after each test, so nothing in it
    // survives from one test to the next.
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

SourceEntity source(qint64 id, const QString &type, const QString &uri)
{
    SourceEntity s;
    s.id = id;
    s.type = type;
    s.uri = uri;
    s.name = type;
    return s;
}

// "title|extra|path", "dir" for folders.
QStringList described(const QList<LibraryEntry> &entries)
{
    // Keeps the order of the entries, so comparing the result also checks the sorting. A file
    // without an extra text gets "-", as in "Cat|-|/Cat.pdf".
    QStringList out;
    for (const LibraryEntry &e : entries)
        out << e.title + QLatin1Char('|') + (e.isDir ? QStringLiteral("dir") : e.extra.value_or(QStringLiteral("-")))
                + QLatin1Char('|') + e.path;
    return out;
}

struct ScanResult {
    QList<LibraryEntry> entries;
    QString error; // "kind: message" of a failure, else empty
};

// The listing of a folder through the source's back end, as the library lists it.
QCoro::Task<ScanResult> scanCatching(std::shared_ptr<SourceBackend> backend, QString path)
{
    // Back end and path are parameters by value, so the coroutine keeps its own copies while it is
    // suspended in list().
    ScanResult result;
    try {
        result.entries = (co_await backend->list(path)).entries;
    } catch (const std::exception &e) {
        // A failure is kept as text and the entries stay empty; comparing the text with an empty
        // string then shows the message of an unexpected error.
        result.error = describeError(e);
    }
    co_return result;
}

ScanResult scan(const SourceEntity &src, const QString &path)
{
    return zvtest::await(scanCatching(SourceBackends::make(src), path));
}

QStringList linesWith(const QStringList &lines, const QString &needle)
{
    QStringList out;
    for (const QString &l : lines)
        if (l.contains(needle))
            out << l;
    return out;
}

} // namespace

class TestFileScanner : public QObject {
    Q_OBJECT
private:
    QString _tmp; // a fresh folder per test, outside the documents folder

private slots:
    void init()
    {
        // The row's name becomes part of the folder name: "sub-folder with trailing slash" gives
        // "sub_folder_with_trailing_slash". A test without data rows has no tag, and its folder
        // name then ends in "-".
        QString tag = QString::fromUtf8(QTest::currentDataTag());
        for (QChar &c : tag)
            if (!c.isLetterOrNumber())
                c = QLatin1Char('_');
        _tmp = zvtest::homeDir() + QStringLiteral("/t-") + QString::fromLatin1(QTest::currentTestFunction())
             + QLatin1Char('-') + tag;
        // Clears what an interrupted run may have left under the same name; a stray file would
        // show up in the listings.
        QDir(_tmp).removeRecursively();
        QVERIFY(QDir().mkpath(_tmp));
    }

    void cleanup()
    {
        QDir(_tmp).removeRecursively();
        QDir(documentsDir() + QStringLiteral("/Zorvia")).removeRecursively();
    }

    // The built-in source lists the Zorvia folder of the documents folder, with every console line.
    void builtinSourceListsDocumentsFolder()
    {
        const QString root = documentsDir() + QStringLiteral("/Zorvia");
        makeTree(root, {"Little Cat.pdf", "Little Cat.mp3", "Little Cat.sync.json", "小猫 故事.pdf", "小猫 故事.m4a",
                        ".hidden.pdf", ".hidden.sync.json", ".private/", "notes.txt", "sub/", "videos/",
                        "audio only.mp3", "clip.mkv"});
        zvtest::ConsoleCapture console;
        const ScanResult r = scan(source(1, "local", "local://"), "/");
        QCOMPARE(r.error, QString());
        // Folders come first, then files regardless of case: "audio only", "clip", "Little Cat".
        // Three files sharing the base "Little Cat" give one entry under the book's path, while
        // notes.txt is left out.
        QCOMPARE(described(r.entries),
                 QStringList({"sub|dir|/sub", "videos|dir|/videos", "audio only|MP3|/audio only.mp3",
                              "clip|Video|/clip.mkv", "Little Cat|PDF + MP3 + Sync|/Little Cat.pdf",
                              "小猫 故事|PDF + M4A|/小猫 故事.pdf"}));
        for (const LibraryEntry &e : r.entries) {
            QVERIFY(!e.coverPath);
            if (e.isDir) {
                QVERIFY(!e.bookKey && !e.fullPath && !e.extra);
            } else {
                // The key joins source id and logical path, so "/clip.mkv" in source 1 gives
                // "local:1:/clip.mkv".
                QCOMPARE(*e.bookKey, QStringLiteral("local:1:") + e.path);
                QCOMPARE(*e.fullPath, root + e.path);
            }
        }

        const QStringList lines = console.lines();
        QCOMPARE(lines.mid(0, 4),
                 QStringList({"RESOLVE LOCAL ROOT: local:// + rel= -> " + root,
                              "SCAN LOCAL: source.type=local uri=local://",
                              "SCAN LOCAL: rootPath=" + root + " currentPath=/ scanPath=" + root,
                              "SCAN LOCAL: dir.exists=true"}));
        const auto file = [&](const QString &name, const QString &ext, const QString &group) {
            // A media or text file is logged in two lines, first as an entity and then with its
            // extension and group; notes.txt gets the group "null" and is logged although it is
            // not listed.
            return QStringList{"SCAN LOCAL: entity=file  path=" + root + "/" + name,
                               "SCAN LOCAL: file name=" + name + " ext=" + ext + " typeGroup=" + group};
        };
        QStringList expected;
        expected << file("Little Cat.pdf", ".pdf", "book") << file("Little Cat.mp3", ".mp3", "audio")
                 << file("小猫 故事.pdf", ".pdf", "book") << file("小猫 故事.m4a", ".m4a", "audio")
                 << file("notes.txt", ".txt", "null") << file("audio only.mp3", ".mp3", "audio")
                 << file("clip.mkv", ".mkv", "video")
                 << "SCAN LOCAL: entity=file  path=" + root + "/Little Cat.sync.json"
                 << "SCAN LOCAL: found sync file, name=Little Cat.sync.json, base=Little Cat"
                 << "SCAN LOCAL: entity=directory  path=" + root + "/sub"
                 << "SCAN LOCAL: entity=directory  path=" + root + "/videos";
        // The order of the children is the file system's; each child's lines stay together.
        QStringList children = lines.mid(4);
        // Has to run before the sorting below, which destroys the order that shows that a file's
        // two lines belong together.
        for (qsizetype i = 0; i < children.size(); ++i) {
            if (children[i].startsWith("SCAN LOCAL: file name=") || children[i].startsWith("SCAN LOCAL: found sync"))
                QVERIFY2(i > 0 && children[i - 1].startsWith("SCAN LOCAL: entity=file"), qPrintable(children[i]));
        }
        std::sort(children.begin(), children.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(children, expected);
        QVERIFY(!console.contains(".hidden") && !console.contains(".private"));
    }

    // A folder that is not there lists as empty and is not created.
    void missingFolderListsEmpty_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("uri");    // "{tmp}" is the test's own folder
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("missing"); // must still not exist afterwards
        // Nothing creates the Zorvia folder for this row, and cleanup() of the test before removed
        // any earlier one.
        QTest::newRow("built-in source without its folder") << "local" << "local://" << "/" << "{docs}/Zorvia";
        QTest::newRow("relative folder of the built-in source") << "local" << "local://Kids" << "/" << "{docs}/Zorvia/Kids";
        QTest::newRow("plain path") << "local_custom" << "{tmp}/gone" << "/" << "{tmp}/gone";
        // %20 is decoded to a space, so the folder looked for is "gone too".
        QTest::newRow("file URI") << "local_custom" << "file://{tmp}/gone%20too" << "/" << "{tmp}/gone too";
        QTest::newRow("missing sub-folder") << "local_custom" << "{tmp}" << "/Animals" << "{tmp}/Animals";
    }

    void missingFolderListsEmpty()
    {
        QFETCH(QString, type);
        QFETCH(QString, uri);
        QFETCH(QString, path);
        QFETCH(QString, missing);
        const auto fill = [&](QString s) {
            return s.replace("{tmp}", _tmp).replace("{docs}", documentsDir());
        };
        zvtest::ConsoleCapture console;
        const ScanResult r = scan(source(2, type, fill(uri)), path);
        QCOMPARE(r.error, QString());
        QVERIFY(r.entries.isEmpty());
        QCOMPARE(linesWith(console.lines(), "dir.exists="), QStringList{"SCAN LOCAL: dir.exists=false"});
        QVERIFY(!QFileInfo::exists(fill(missing)));
    }

    // A path that names a file is not a folder: empty, nothing shown.
    void fileInsteadOfFolderListsEmpty()
    {
        makeTree(_tmp, {"Story.pdf"});
        zvtest::ConsoleCapture console;
        const ScanResult r = scan(source(2, "local_custom", _tmp), "/Story.pdf");
        QCOMPARE(r.error, QString());
        QVERIFY(r.entries.isEmpty());
        QVERIFY(console.contains("SCAN LOCAL: dir.exists=false"));
    }

    // The forms of a source URI all reach the same kind of folder listing.
    void rootUris_data()
    {
        QTest::addColumn<QString>("uri");         // "{tmp}", "{docs}" filled in
        QTest::addColumn<QString>("root");        // the folder that must be listed
        QTest::addColumn<QString>("resolveLine");
        QTest::newRow("local:// + relative") << "local://Kids" << "{docs}/Zorvia/Kids"
                                             << "RESOLVE LOCAL ROOT: local:// + rel=Kids -> {docs}/Zorvia/Kids";
        QTest::newRow("local:// + nested relative") << "local://Kids/小猫 书" << "{docs}/Zorvia/Kids/小猫 书"
                                                    << "RESOLVE LOCAL ROOT: local:// + rel=Kids/小猫 书 -> {docs}/Zorvia/Kids/小猫 书";
        // The three bytes %E4%B9%A6 are the UTF-8 form of 书, so they have to be decoded together
        // and not as three characters.
        QTest::newRow("file URI, percent-encoded") << "file://{tmp}/My%20Books%20%E4%B9%A6" << "{tmp}/My Books 书"
                                                   << "RESOLVE LOCAL ROOT: file:// -> {tmp}/My Books 书";
        QTest::newRow("file URI, raw") << "file://{tmp}/Books" << "{tmp}/Books"
                                       << "RESOLVE LOCAL ROOT: file:// -> {tmp}/Books";
        QTest::newRow("plain path") << "{tmp}/Books" << "{tmp}/Books" << "RESOLVE LOCAL ROOT: raw uri used -> {tmp}/Books";
        QTest::newRow("plain path with trailing slash") << "{tmp}/Books/" << "{tmp}/Books/"
                                                        << "RESOLVE LOCAL ROOT: raw uri used -> {tmp}/Books/";
    }

    void rootUris()
    {
        QFETCH(QString, uri);
        QFETCH(QString, root);
        QFETCH(QString, resolveLine);
        const auto fill = [&](QString s) {
            return s.replace("{tmp}", _tmp).replace("{docs}", documentsDir());
        };
        root = fill(root);
        // The tree is built at the expected root, not at the URI, so a URI resolved to another
        // folder finds nothing and the comparison fails.
        makeTree(root, {"Story.pdf", "Story.mp3", "Cats/"});
        zvtest::ConsoleCapture console;
        const ScanResult r = scan(source(5, "local_custom", fill(uri)), "/");
        QCOMPARE(r.error, QString());
        QCOMPARE(described(r.entries), QStringList({"Cats|dir|/Cats", "Story|PDF + MP3|/Story.pdf"}));
        // Gives exactly one slash between root and name, with or without one at the end of the
        // root: "Books" and "Books/" both lead to "Books/Story.pdf".
        const QString dir = root.endsWith('/') ? root : root + '/';
        QCOMPARE(r.entries[1].fullPath.value_or(QString()), dir + "Story.pdf");
        // The key starts with "local" although the source's type is "local_custom".
        QCOMPARE(r.entries[1].bookKey.value_or(QString()), QStringLiteral("local:5:/Story.pdf"));
        QCOMPARE(console.lines().value(0), fill(resolveLine));
        QVERIFY(console.lines().contains("SCAN LOCAL: rootPath=" + root + " currentPath=/ scanPath=" + root));
        QVERIFY(console.lines().contains("SCAN LOCAL: entity=file  path=" + dir + "Story.pdf"));
    }

    // Logical paths below the root: the folder read and the paths given to its children.
    void subFolders_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("scanPath"); // below {tmp}
        QTest::addColumn<QStringList>("entries");
        // "Cat Book" would sort before "Cats", so the folder in first place shows that folders
        // come before files.
        const QStringList animals{"Cats|dir|/Animals/Cats", "Cat Book|PDF|/Animals/Cat Book.pdf"};
        QTest::newRow("sub-folder") << "/Animals" << "/Animals" << animals;
        // The slash is kept in the folder that is read but does not double in the children's
        // paths.
        QTest::newRow("sub-folder with trailing slash") << "/Animals/" << "/Animals/" << animals;
        QTest::newRow("sub-folder without leading slash") << "Animals" << "/Animals" << animals;
        // Nothing is appended to the root, yet the children still get paths with a leading slash.
        QTest::newRow("empty path is the root") << "" << "" << QStringList{"Animals|dir|/Animals", "Top|PDF|/Top.pdf"};
        QTest::newRow("nested, empty folder") << "/Animals/Cats" << "/Animals/Cats" << QStringList{};
    }

    void subFolders()
    {
        QFETCH(QString, path);
        QFETCH(QString, scanPath);
        QFETCH(QStringList, entries);
        makeTree(_tmp, {"Top.pdf", "Animals/Cats/", "Animals/.secret/", "Animals/Cat Book.pdf"});
        zvtest::ConsoleCapture console;
        const ScanResult r = scan(source(5, "local_custom", _tmp), path);
        QCOMPARE(r.error, QString());
        QCOMPARE(described(r.entries), entries);
        for (const LibraryEntry &e : r.entries)
            if (!e.isDir)
                QCOMPARE(e.fullPath.value_or(QString()), _tmp + e.path);
        // currentPath shows the path as it was passed, scanPath the joined one: "Animals" is
        // logged unchanged while "/Animals" is read.
        QVERIFY(console.lines().contains("SCAN LOCAL: rootPath=" + _tmp + " currentPath=" + path + " scanPath=" + _tmp + scanPath));
        QVERIFY(console.contains("SCAN LOCAL: dir.exists=true"));
    }

    // Links are never followed; pipes and names that would read as paths elsewhere are not listed.
    void childrenThatAreNotListed()
    {
        makeTree(_tmp, {"real.pdf", "Animals/", "Animals/inside.pdf"});
        // QFile::link() takes the target first and the link's name second. The third link points
        // to a file that does not exist.
        QVERIFY(QFile::link(_tmp + "/real.pdf", _tmp + "/link.pdf"));
        QVERIFY(QFile::link(_tmp + "/Animals", _tmp + "/linkdir"));
        QVERIFY(QFile::link(_tmp + "/nowhere.mp3", _tmp + "/dangling.mp3"));
        // Opening a pipe for reading blocks until someone opens it for writing, so it must be
        // recognised by its type, not by its .pdf name.
        QCOMPARE(::mkfifo(QFile::encodeName(_tmp + "/pipe.pdf").constData(), 0600), 0);
        // On Unix a backslash is an ordinary character in a name, so this makes one file in _tmp
        // and no folder "a".
        makeTree(_tmp, {"a\\b.pdf"});

        zvtest::ConsoleCapture console;
        const ScanResult r = scan(source(6, "local_custom", _tmp), "/");
        QCOMPARE(r.error, QString());
        QCOMPARE(described(r.entries), QStringList({"Animals|dir|/Animals", "real|PDF|/real.pdf"}));
        QStringList unknown = linesWith(console.lines(), "Unknown local entity: ");
        unknown.sort();
        QCOMPARE(unknown, QStringList({"Unknown local entity: link  Link: '" + _tmp + "/dangling.mp3'",
                                       "Unknown local entity: link  Link: '" + _tmp + "/link.pdf'",
                                       "Unknown local entity: link  Link: '" + _tmp + "/linkdir'",
                                       "Unknown local entity: other  Other: '" + _tmp + "/pipe.pdf'"}));
        QVERIFY(console.lines().contains("SCAN LOCAL: entity=link  path=" + _tmp + "/link.pdf"));
        // One line only: the name is turned away before the usual "entity=file" line is written.
        QCOMPARE(linesWith(console.lines(), "a\\b.pdf"), QStringList{"SCAN LOCAL: unsafe name skipped, path=" + _tmp + "/a\\b.pdf"});
    }

    // Names in GBK (old archives, NAS disks) are listed decoded as GB18030, and open: the
    // book, its audio beside it found by name, a folder so named and a sync file saved into it.
    void namesThatAreNotUtf8()
    {
        // The GBK files are created through byte paths; a QString would be written out as UTF-8
        // and give them other names.
        const QByteArray root = QFile::encodeName(_tmp);
        const auto [badName, oldFolder, story] = zvtest::GbkNames();
        const auto writeRaw = [](const QByteArray &path, const QByteArray &bytes) {
            const QString failure = zvtest::writeRawFile(path, bytes);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        };
        ZV_CHECKED(writeRaw(root + '/' + badName + ".pdf", "gb-pdf"));
        QCOMPARE(::mkdir((root + '/' + oldFolder).constData(), 0755), 0);
        ZV_CHECKED(writeRaw(root + '/' + oldFolder + '/' + story + ".pdf", "story-pdf"));
        ZV_CHECKED(writeRaw(root + '/' + oldFolder + '/' + story + ".mp3", "story-mp3"));
        // Neither UTF-8 nor GB18030: listed as best it can be, harmlessly.
        ZV_CHECKED(writeRaw(root + "/\xff\xfe.pdf", "junk"));

        const SourceEntity src = source(8, "local_custom", _tmp);
        const ScanResult top = scan(src, "/");
        QCOMPARE(top.error, QString());
        const QStringList listed = described(top.entries);
        QVERIFY2(listed.contains(QStringLiteral("坏名字|PDF|/坏名字.pdf")), qPrintable(listed.join(u',')));
        QVERIFY2(listed.contains(QStringLiteral("旧档案|dir|/旧档案")), qPrintable(listed.join(u',')));
        // The folder, the book and the file with the undecodable name; that last one is counted
        // but its shown name is left open.
        QCOMPARE(listed.size(), 3);

        const std::shared_ptr<SourceBackend> backend = SourceBackends::make(src);
        // The back end gets the decoded path and has to find the raw name behind it; localPath
        // must be a path QFile can open.
        const std::optional<BookFile> book =
            zvtest::await(backend->fetchBook(QStringLiteral("/坏名字.pdf"), {}));
        QVERIFY(book);
        QFile opened(book->localPath);
        QVERIFY2(opened.open(QIODevice::ReadOnly), qPrintable(book->localPath));
        QCOMPARE(opened.readAll(), QByteArray("gb-pdf"));
        QVERIFY(zvtest::await(backend->exists(QStringLiteral("/坏名字.pdf"))));

        const ScanResult inside = scan(src, QStringLiteral("/旧档案"));
        QCOMPARE(inside.error, QString());
        QCOMPARE(inside.entries.size(), 1);
        QCOMPARE(inside.entries.first().title, QStringLiteral("故事"));
        QCOMPARE(inside.entries.first().path, QStringLiteral("/旧档案/故事.pdf"));
        // 故事.m4a does not exist, so the answer has to be the second candidate, found although its
        // name on disk is GBK.
        const std::optional<SourceFile> audio = zvtest::await(backend->firstCompanion(
            QStringLiteral("/旧档案/故事.pdf"), {QStringLiteral("故事.m4a"), QStringLiteral("故事.mp3")}, {}));
        QVERIFY(audio && audio->localFile);
        QCOMPARE(audio->path, QStringLiteral("/旧档案/故事.mp3"));
        QCOMPARE(zvtest::await(backend->read(QStringLiteral("/旧档案/故事.mp3"))), QByteArray("story-mp3"));

        // A sync file already there under a GBK name is replaced where it is, by the editor's
        // save (with the backup of an unreadable one beside it) and by a store; nothing with a
        // mangled name appears beside it.
        const QByteArray syncRaw = root + '/' + oldFolder + '/' + story + ".sync.json";
        // This is not valid JSON, so save() has to replace it and keep these bytes in the .bak
        // file checked below.
        ZV_CHECKED(writeRaw(syncRaw, "{broken"));
        const std::optional<QString> syncLocal = backend->localFileFor(QStringLiteral("/旧档案/故事.sync.json"));
        QVERIFY(syncLocal);
        const QList<PageMarker> markers{{0, std::chrono::milliseconds(0)}, {1, std::chrono::milliseconds(1500)}};
        zvtest::await(SyncEditorFiles::save(backend, markers, 3000, *syncLocal, QStringLiteral("/旧档案/故事.sync.json"),
                                            SyncEditorFiles::SaveChoice::ifUnchanged));
        QVERIFY2(zvtest::readRawFile(syncRaw).contains("1500"), zvtest::readRawFile(syncRaw).constData());
        QCOMPARE(zvtest::readRawFile(syncRaw + ".bak"), QByteArray("{broken"));
        const QString scratchSync = _tmp + QStringLiteral("/scratch.sync.json");
        // makeTree() leaves a single "x" in the scratch file, so the sync file must hold "x" after
        // store() and no longer what the editor saved.
        makeTree(_tmp, {"scratch.sync.json"});
        zvtest::await(backend->store(scratchSync, QStringLiteral("/旧档案/故事.sync.json")));
        QCOMPARE(zvtest::readRawFile(syncRaw), zvtest::readRawFile(QFile::encodeName(scratchSync)));
        // Counts the raw directory entries. A sync file saved under a UTF-8 name instead of the
        // GBK one would add a fifth.
        const auto inFolder = std::filesystem::directory_iterator((root + '/' + oldFolder).toStdString());
        QCOMPARE(std::distance(begin(inFolder), end(inFolder)), 4); // 故事 .pdf .mp3 .sync.json .sync.json.bak

        // A new file goes into the real folder, under a UTF-8 name.
        const QString written = _tmp + QStringLiteral("/new.sync.json");
        makeTree(_tmp, {"new.sync.json"});
        zvtest::await(backend->store(written, QStringLiteral("/旧档案/新故事.sync.json")));
        // The path mixes encodings: GBK bytes for the existing folder, UTF-8 for the new file. A
        // file stored in a second folder with a UTF-8 name would not be found here.
        QCOMPARE(::access((root + '/' + oldFolder + "/" + QStringLiteral("新故事.sync.json").toUtf8()).constData(), F_OK), 0);
    }

    // "recent" and unknown types list nothing and say nothing, whatever their URI names.
    void sourcesThatListNothing_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("recent") << "recent";
        QTest::newRow("unknown") << "ftp";
        QTest::newRow("empty") << "";
        QTest::newRow("types are case-sensitive") << "LOCAL";
    }

    void sourcesThatListNothing()
    {
        QFETCH(QString, type);
        // There is something to list at the URI, so an empty result can only come from the
        // source's type.
        makeTree(_tmp, {"Story.pdf", "Cats/"});
        zvtest::ConsoleCapture console;
        const ScanResult r = scan(source(9, type, _tmp), "/");
        QCOMPARE(r.error, QString());
        QVERIFY(r.entries.isEmpty());
        // Not even the root is resolved, as that would log a RESOLVE line.
        QCOMPARE(console.lines(), QStringList());
    }

    // A folder that cannot be read fails the listing with the file system's error.
    void unreadableFolderFails()
    {
        // Root reads every folder: drop to "nobody" for the listing. The folder must be
        // reachable by that user, so it lives in the world-traversable /tmp.
        QTemporaryDir outer("/tmp/zvtest-scan-XXXXXX");
        QVERIFY(outer.isValid());
        const QString locked = outer.path() + "/locked";
        makeTree(locked, {"Story.pdf"});
        // 0711 lets other users pass through to the inner folder. 0311 leaves that one enterable
        // but not readable, for its owner as well, so it is found to exist and reading it fails.
        QVERIFY(::chmod(QFile::encodeName(outer.path()).constData(), 0711) == 0);
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0311) == 0);
        // Set up before the user changes, so every way out restores root; the real user id stays
        // 0, which allows the return. Root comes back before the chmod, since another user may not
        // change root's folder. This guard is destroyed before outer, so the temporary folder is
        // readable again when it is removed.
        const auto restore = qScopeGuard([&] {
            if (::geteuid() != 0 && ::getuid() == 0 && ::seteuid(0) != 0)
                qFatal("could not return to the root user");
            ::chmod(QFile::encodeName(locked).constData(), 0700);
        });
        if (::geteuid() == 0)
            QVERIFY(::seteuid(65534) == 0);

        zvtest::ConsoleCapture console;
        const ScanResult r = scan(source(7, "local_custom", locked), "/");
        QVERIFY2(r.error.startsWith("FileSystemException: "), qPrintable(r.error));
        QVERIFY2(r.error.contains(locked) && r.error.contains("errno = 13"), qPrintable(r.error));
        QVERIFY(r.entries.isEmpty());
        QVERIFY(console.contains("SCAN LOCAL: dir.exists=true"));
    }

    // The folder is read on a worker thread while the UI loop keeps running.
    void listingRunsOffTheUiThread()
    {
        makeTree(_tmp, {"Story.pdf", "Story.mp3"});
        // Counts timer ticks. The timer fires only while the event loop of this thread runs, which
        // here happens during the wait in scan().
        QSemaphore uiTicked;
        QTimer ticker;
        ticker.setInterval(1);
        connect(&ticker, &QTimer::timeout, [&] { uiTicked.release(); });
        ticker.start();

        QThread *readerThread = nullptr;
        bool uiRanMeanwhile = false;
        // The sink is called on the thread that logs the line, so it can note the reading thread
        // and hold it up there until a tick arrives, for at most 30 seconds.
        Diagnostics::setSink([&](const QString &line) {
            if (line.startsWith("SCAN LOCAL: dir.exists=")) {
                readerThread = QThread::currentThread();
                // If the folder were read on the UI thread, the timer could not tick here.
                uiRanMeanwhile = uiTicked.tryAcquire(1, 30000);
            }
        });
        // The sink holds references to locals of this test, so it is taken out on every exit
        // before they go.
        const auto restore = qScopeGuard([] { Diagnostics::setSink(nullptr); });
        const ScanResult r = scan(source(8, "local_custom", _tmp), "/");
        ticker.stop();
        QCOMPARE(described(r.entries), QStringList{"Story|PDF + MP3|/Story.pdf"});
        QVERIFY(readerThread && readerThread != QThread::currentThread());
        QVERIFY(uiRanMeanwhile);
    }

    // SMB and WebDAV folders go to their own listers, with the source's id in the book keys.
    void remoteSourcesGoToTheirListers_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("smb") << "smb";
        QTest::newRow("webdav") << "webdav";
    }

    void remoteSourcesGoToTheirListers()
    {
        QFETCH(QString, type);
        SourceEntity src;
        if (type == "smb") {
            // Server and login come from the environment. Either server must hold the Little Cat
            // files and a folder "sub" at its top, as both are checked below; other entries do no
            // harm.
            ZV_REQUIRE_ENV(host, "ZV_TEST_SMB_HOST");
            ZV_REQUIRE_ENV(share, "ZV_TEST_SMB_SHARE");
            ZV_REQUIRE_ENV(user, "ZV_TEST_SMB_USER");
            ZV_REQUIRE_ENV(password, "ZV_TEST_SMB_PASSWORD");
            src = source(11, type, "smb://" + host + "/" + share);
            src.username = user;
            src.password = password;
        } else {
            ZV_REQUIRE_ENV(url, "ZV_TEST_DAV_BASIC_URL");
            ZV_REQUIRE_ENV(user, "ZV_TEST_DAV_USER");
            ZV_REQUIRE_ENV(password, "ZV_TEST_DAV_PASSWORD");
            src = source(12, type, url);
            src.username = user;
            src.password = password;
        }
        zvtest::ConsoleCapture console;
        const ScanResult r = scan(src, "/");
        QCOMPARE(r.error, QString());
        const QStringList got = described(r.entries);
        QVERIFY2(got.contains("Little Cat|PDF + MP3 + Sync|/Little Cat.pdf"), qPrintable(got.join(", ")));
        QVERIFY2(got.contains("sub|dir|/sub"), qPrintable(got.join(", ")));
        for (const LibraryEntry &e : r.entries) {
            // A remote file has no place on this machine's disk, so there is no full path to show.
            QVERIFY(!e.fullPath);
            // The key starts with the source's type here, for example "smb:11:/Little Cat.pdf".
            if (!e.isDir)
                QCOMPARE(e.bookKey.value_or(QString()), type + ":" + QString::number(src.id) + ":" + e.path);
        }
        // The local lister logs with this prefix, so its absence shows that it was not used.
        QVERIFY(!console.contains("SCAN LOCAL"));
    }
};

ZV_TEST_MAIN(TestFileScanner)
#include "test_file_scanner.moc"
