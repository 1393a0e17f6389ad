// The sync editor on every kind of source, against the private Samba share and the Apache
// WebDAV server (Basic and Digest) and a local folder: opened from the reader's "编辑同步文件",
// it shows the book's pages, waveform and markers; a save writes the local copy (beside a local
// book, the cache file of a remote one) and stores it back on the share or server, where it is
// read again; back in the reader the new page starts are in effect. A failing upload shows
// "保存失败" and keeps the written local file.

#include "support/sync_editor_window.h"
#include "support/test_books.h"
#include "support/test_support.h"

#include "data/services/source_file_helper.h"
#include "data/sources/source_backend.h"
#include "data/sources/source_backends.h"
#include "pages/reader/page_render_cache.h"
#include "pages/reader/reader_page.h"
#include "pages/reader/sync_manager_page.h"
#include "pages/reader/sync_page_strip.h"
#include "pages/reader/sync_timeline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUuid>

#include <sys/stat.h>

#include <chrono>

namespace {

qint64 startOf(const SyncManagerPage *page, int pageIndex)
{
    for (const PageMarker &m : page->markers())
        if (m.pageIndex == pageIndex)
            return std::chrono::duration_cast<std::chrono::milliseconds>(m.startTime).count();
    return -1;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The servers read and write as their own users.
bool openUp(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The entries of a sync file that may still be being written (none until it can be read).
QList<zvtest::SyncEntry> entriesOnceWritten(const QString &file)
{
    try {
        return zvtest::readSyncEntries(file);
    } catch (const std::exception &) {
        return {};
    }
}

void chooseEditSync(ReaderPage *page)
{
    page->findChild<QToolButton *>(QStringLiteral("zvReaderMenuButton"))->menu()->actions().first()->trigger();
}

} // namespace

class TestSyncEditorSources : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _tone;
    QString _share;
    QString _onDisk; // the book's folder on the server's disk (or the local folder)
    int _books = 0;

    // A source of the row's kind over a fresh folder holding a three-page book, its 6 s audio
    // and a sync file with the pages at 0, 2 and 4 s.
    SourceEntity makeBook(const QString &kind)
    {
        const QString folder = QStringLiteral("editor-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        SourceEntity s;
        s.id = 900 + (++_books);
        s.name = kind;
        if (kind == QLatin1String("local")) {
            _onDisk = _dir.filePath(folder);
            s.type = QStringLiteral("local_custom");
            s.uri = _onDisk;
        } else if (kind == QLatin1String("smb")) {
            _onDisk = qEnvironmentVariable("ZV_TEST_SMB_DIR") + QLatin1Char('/') + folder;
            s.type = QStringLiteral("smb");
            s.uri = QStringLiteral("smb://%1/%2/%3").arg(qEnvironmentVariable("ZV_TEST_SMB_HOST"), _share, folder);
            s.username = qEnvironmentVariable("ZV_TEST_SMB_DOMAIN") + QLatin1Char('\\')
                + qEnvironmentVariable("ZV_TEST_SMB_USER");
            s.password = qEnvironmentVariable("ZV_TEST_SMB_PASSWORD");
        } else {
            _onDisk = qEnvironmentVariable("ZV_TEST_DAV_DIR") + QLatin1Char('/') + folder;
            s.type = QStringLiteral("webdav");
            s.uri = qEnvironmentVariable(kind == QLatin1String("digest") ? "ZV_TEST_DAV_DIGEST_URL" : "ZV_TEST_DAV_BASIC_URL")
                + folder;
            s.username = qEnvironmentVariable("ZV_TEST_DAV_USER");
            s.password = qEnvironmentVariable("ZV_TEST_DAV_PASSWORD");
        }
        if (!QDir().mkpath(_onDisk) || !openUp(_onDisk, 0777))
            qWarning("cannot make %s", qPrintable(_onDisk));
        zvtest::writePictureBook(_onDisk + QStringLiteral("/Book.pdf"), 3);
        QFile::copy(_tone, _onDisk + QStringLiteral("/Book.mp3"));
        zvtest::writeSyncFile(_onDisk + QStringLiteral("/Book.sync.json"), {{1, 0}, {2, 2000}, {3, 4000}}, 6000);
        for (const char *name : {"/Book.pdf", "/Book.mp3", "/Book.sync.json"})
            openUp(_onDisk + QLatin1String(name), 0666);
        return s;
    }

    // The sync file's local copy: beside a local book, the source's cache file otherwise.
    static QString expectedSyncLocal(const QString &kind, const SourceEntity &source, const QString &onDisk)
    {
        if (kind == QLatin1String("local"))
            return onDisk + QStringLiteral("/Book.sync.json");
        return SourceFileHelper::cacheFileFor(source, QStringLiteral("/Book.sync.json"));
    }

    // The editor is ready: its pages, waveform, markers from the sync file and a thumbnail.
    static void checkOpened(SyncManagerPage *page)
    {
        QVERIFY2(!page->hasError(), qPrintable(page->errorMessage().value_or(QString())));
        QCOMPARE(page->pageCount(), 3);
        QVERIFY(page->audioDurationMs() > 5500);
        QVERIFY(page->waveData() && !page->waveData()->isEmpty());
        QCOMPARE(page->audioLogicalPath(), std::optional<QString>(QStringLiteral("/Book.mp3")));
        QCOMPARE(page->syncRemotePath(), std::optional<QString>(QStringLiteral("/Book.sync.json")));
        QCOMPARE(startOf(page, 0), 0);
        QCOMPARE(startOf(page, 1), 2000);
        QCOMPARE(startOf(page, 2), 4000);
        QTRY_VERIFY_WITH_TIMEOUT(page->renderCache()->cached(1) != nullptr, 20000);
    }

    // Page 2 half a second later, with the remote keys.
    static void movePageTwo(SyncManagerPage *page)
    {
        QTRY_COMPARE(zvtest::focused(), page->pageStrip());
        zvtest::press(Qt::Key_Right);
        QCOMPARE(page->selectedPageIndex(), 1);
        zvtest::press(Qt::Key_Down);
        QCOMPARE(zvtest::focused(), page->timeline());
        for (int i = 0; i < 5; ++i)
            zvtest::press(Qt::Key_Right);
        QCOMPARE(startOf(page, 1), 2500);
    }

private slots:
    void initTestCase()
    {
        ZV_REQUIRE_ENV(host, "ZV_TEST_SMB_HOST");
        ZV_REQUIRE_ENV(share, "ZV_TEST_SMB_SHARE");
        ZV_REQUIRE_ENV(smbDir, "ZV_TEST_SMB_DIR");
        ZV_REQUIRE_ENV(smbPassword, "ZV_TEST_SMB_PASSWORD");
        ZV_REQUIRE_ENV(basic, "ZV_TEST_DAV_BASIC_URL");
        ZV_REQUIRE_ENV(digest, "ZV_TEST_DAV_DIGEST_URL");
        ZV_REQUIRE_ENV(davDir, "ZV_TEST_DAV_DIR");
        ZV_REQUIRE_ENV(davPassword, "ZV_TEST_DAV_PASSWORD");
        _share = share;
        QVERIFY(_dir.isValid());
        _tone = _dir.filePath(QStringLiteral("tone.mp3"));
        const QString made = zvtest::makeTone(_tone, 6.0);
        QVERIFY2(made.isEmpty(), qPrintable(made));
    }

    void cleanup()
    {
        if (!_onDisk.isEmpty())
            QDir(_onDisk).removeRecursively();
        _onDisk.clear();
    }

    void editFromTheReaderAndSave_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("local folder") << QStringLiteral("local");
        QTest::newRow("SMB share") << QStringLiteral("smb");
        QTest::newRow("WebDAV Basic") << QStringLiteral("basic");
        QTest::newRow("WebDAV Digest") << QStringLiteral("digest");
    }

    void editFromTheReaderAndSave()
    {
        QFETCH(QString, kind);
        const SourceEntity source = makeBook(kind);
        const QString onDisk = _onDisk;
        const bool remote = kind != QLatin1String("local");
        zvtest::EditorWindow window(QSize(1400, 860));
        QVERIFY(window.exposed());
        ReaderPage *reader = window.openReader(ReaderPageArgs{source, QStringLiteral("/Book.pdf"), std::nullopt});
        QVERIFY(reader);
        QCOMPARE(reader->syncPages(), (QList<SyncFile::PageSync>{{1, 0}, {2, 2000}, {3, 4000}}));

        zvtest::ConsoleCapture console;
        QSignalSpy editDone(reader, &ReaderPage::syncEditFinished);
        chooseEditSync(reader);
        QTRY_COMPARE(window.navigator()->currentRoute()->name(), AppRoutes::syncManager);
        auto *page = qobject_cast<SyncManagerPage *>(window.navigator()->currentRoute()->page());
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 60000);
        ZV_CHECKED(checkOpened(page));
        const QString syncLocal = expectedSyncLocal(kind, source, onDisk);
        QCOMPARE(page->syncLocalPath(), std::optional<QString>(syncLocal));
        if (remote) {
            // Book and audio came into the cache; the sync file's copy too.
            QCOMPARE(page->audioLocalPath(),
                     std::optional<QString>(SourceFileHelper::cacheFileFor(source, QStringLiteral("/Book.mp3"))));
            QCOMPARE(readFile(syncLocal), readFile(onDisk + QStringLiteral("/Book.sync.json")));
        } else {
            QCOMPARE(page->audioLocalPath(), std::optional<QString>(onDisk + QStringLiteral("/Book.mp3")));
        }

        ZV_CHECKED(movePageTwo(page));
        QSignalSpy saved(page, &SyncManagerPage::saveFinished);
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("zvSyncSave")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 30000);
        QCOMPARE(saved.first().first().toBool(), true);

        const qint64 d = page->audioDurationMs();
        const QList<zvtest::SyncEntry> expected{{1, 0, 2499}, {2, 2500, 3999}, {3, 4000, d}};
        QCOMPARE(zvtest::readSyncEntries(syncLocal), expected);
        const QByteArray written = readFile(syncLocal);
        // What the share or server holds now, read back over its own protocol (GET for WebDAV,
        // the share for SMB), and on its disk.
        const std::shared_ptr<SourceBackend> fresh = SourceBackends::make(source);
        QCOMPARE(zvtest::await(fresh->read(QStringLiteral("/Book.sync.json"))), written);
        QCOMPARE(readFile(onDisk + QStringLiteral("/Book.sync.json")), written);
        if (remote) {
            // Listed (PROPFIND / the share's listing) as the book's sync file.
            const Listing listing = zvtest::await(fresh->list(QStringLiteral("/")));
            QCOMPARE(listing.entries.size(), 1);
            QVERIFY2(listing.entries.first().extra.value_or(QString()).contains(QStringLiteral("Sync")),
                     qPrintable(listing.entries.first().extra.value_or(QString())));
        } else {
            // Nothing went to the cache: the file beside the book is the only one.
            QVERIFY(!QFileInfo::exists(SourceFileHelper::cacheFileFor(source, QStringLiteral("/Book.sync.json"))));
        }
        // No credentials in anything the editor wrote to the console.
        const QString password = source.password.value_or(QString());
        if (!password.isEmpty())
            QVERIFY(!console.contains(password));

        // Back in the reader, the new page starts are in effect.
        QPointer<SyncManagerPage> guard(page);
        window.navigator()->pop();
        QTRY_VERIFY(guard.isNull());
        QVERIFY(editDone.wait(30000) || !editDone.isEmpty());
        QCOMPARE(window.navigator()->currentRoute()->page(), reader);
        QCOMPARE(reader->syncPages(), (QList<SyncFile::PageSync>{{1, 0}, {2, 2500}, {3, 4000}}));
    }

    void emptyRemoteAudioIsPassedOver_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("SMB share") << QStringLiteral("smb");
        QTest::newRow("WebDAV Digest") << QStringLiteral("digest");
    }

    // An empty Book.mp3 on the server is fetched and passed over; the Book.m4a after it is the
    // audio, fetched whole into the cache.
    void emptyRemoteAudioIsPassedOver()
    {
        QFETCH(QString, kind);
        const SourceEntity source = makeBook(kind);
        const QString mp3 = _onDisk + QStringLiteral("/Book.mp3");
        QVERIFY(QFile::rename(mp3, _onDisk + QStringLiteral("/Book.m4a")));
        QFile empty(mp3);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        openUp(mp3, 0666);
        zvtest::EditorWindow window(QSize(1400, 860));
        SyncManagerPage *page = window.openEditor(ReaderPageArgs{source, QStringLiteral("/Book.pdf"), std::nullopt});
        QVERIFY(page);
        QVERIFY2(!page->hasError(), qPrintable(page->errorMessage().value_or(QString())));
        QCOMPARE(page->audioLogicalPath(), std::optional<QString>(QStringLiteral("/Book.m4a")));
        const QString cached = SourceFileHelper::cacheFileFor(source, QStringLiteral("/Book.m4a"));
        QCOMPARE(page->audioLocalPath(), std::optional<QString>(cached));
        QCOMPARE(readFile(cached), readFile(_tone));
        QVERIFY(page->audioDurationMs() > 5500);
    }

    void closingWhileWorking_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("whileSaving");
        QTest::newRow("SMB, while opening") << QStringLiteral("smb") << false;
        QTest::newRow("SMB, while saving") << QStringLiteral("smb") << true;
        QTest::newRow("WebDAV Digest, while opening") << QStringLiteral("digest") << false;
        QTest::newRow("WebDAV Digest, while saving") << QStringLiteral("digest") << true;
    }

    // The editor closed while its work is under way: the work runs to its end (the book and
    // audio whole in the cache, the saved file on the server), nothing touches the closed
    // screen, no dialog appears.
    void closingWhileWorking()
    {
        QFETCH(QString, kind);
        QFETCH(bool, whileSaving);
        const SourceEntity source = makeBook(kind);
        zvtest::EditorWindow window(QSize(1400, 860));
        QPointer<SyncManagerPage> page;
        zvtest::ConsoleCapture console;
        if (whileSaving) {
            page = window.openEditor(ReaderPageArgs{source, QStringLiteral("/Book.pdf"), std::nullopt});
            QVERIFY(page);
            ZV_CHECKED(checkOpened(page));
            ZV_CHECKED(movePageTwo(page));
            QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("zvSyncSave")), Qt::LeftButton);
        } else {
            QCoro::Task<QVariant> pushed = window.navigator()->push(
                AppRoutes::syncManager, QVariant::fromValue(ReaderPageArgs{source, QStringLiteral("/Book.pdf"), std::nullopt}));
            Q_UNUSED(pushed);
            page = qobject_cast<SyncManagerPage *>(window.navigator()->currentRoute()->page());
            QVERIFY(page);
            // Past the first frame: the set-up has started.
            QTRY_VERIFY(page->isLoading() && page->title().has_value());
        }
        window.navigator()->pop();
        QTRY_VERIFY(page.isNull());
        if (whileSaving) {
            QTRY_COMPARE_WITH_TIMEOUT(entriesOnceWritten(_onDisk + QStringLiteral("/Book.sync.json")).value(1),
                                      (zvtest::SyncEntry{2, 2500, 3999}), 30000);
        } else {
            const QString audio = SourceFileHelper::cacheFileFor(source, QStringLiteral("/Book.mp3"));
            QTRY_COMPARE_WITH_TIMEOUT(readFile(audio).size(), readFile(_tone).size(), 30000);
            QCOMPARE(readFile(SourceFileHelper::cacheFileFor(source, QStringLiteral("/Book.pdf"))),
                     readFile(_onDisk + QStringLiteral("/Book.pdf")));
        }
        QTest::qWait(300);
        QCOMPARE(window.navigator()->currentRoute()->name(), AppRoutes::home);
        QVERIFY(window.stack().findChildren<QMessageBox *>().isEmpty());
        QVERIFY2(!console.contains(QStringLiteral("保存失败")), qPrintable(console.text()));
    }

    void failedUpload_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("folderInTheWay");
        QTest::addColumn<QString>("failure");
        // The share makes the folder above the file again: a folder in the file's place there.
        QTest::newRow("SMB share") << QStringLiteral("smb") << true << QStringLiteral("FileSystemException: smb://");
        QTest::newRow("WebDAV Basic") << QStringLiteral("basic") << false
                                      << QStringLiteral("HttpException: WebDAV 上传失败(409)");
        QTest::newRow("WebDAV Digest") << QStringLiteral("digest") << false
                                       << QStringLiteral("HttpException: WebDAV 上传失败(409)");
    }

    // The folder vanished from the server while the editor was open (or a folder took the sync
    // file's place): the upload fails with the "保存失败" dialog, the local copy holds the new
    // times, the button comes back.
    void failedUpload()
    {
        QFETCH(QString, kind);
        QFETCH(bool, folderInTheWay);
        QFETCH(QString, failure);
        const SourceEntity source = makeBook(kind);
        zvtest::EditorWindow window(QSize(1400, 860));
        QVERIFY(window.exposed());
        SyncManagerPage *page = window.openEditor(ReaderPageArgs{source, QStringLiteral("/Book.pdf"), std::nullopt});
        QVERIFY(page);
        ZV_CHECKED(checkOpened(page));
        ZV_CHECKED(movePageTwo(page));
        if (folderInTheWay) {
            const QString onServer = _onDisk + QStringLiteral("/Book.sync.json");
            QVERIFY(QFile::remove(onServer));
            QVERIFY(QDir().mkpath(onServer));
        } else {
            QVERIFY(QDir(_onDisk).removeRecursively());
        }

        QPushButton *save = page->findChild<QPushButton *>(QStringLiteral("zvSyncSave"));
        QSignalSpy saved(page, &SyncManagerPage::saveFinished);
        QTest::mouseClick(save, Qt::LeftButton);
        QMessageBox *box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = page->findChild<QMessageBox *>(QStringLiteral("zvSyncMessage"))) && box->isVisible(),
                                 30000);
        QCOMPARE(box->windowTitle(), QStringLiteral("保存失败"));
        QVERIFY2(box->text().startsWith(failure), qPrintable(box->text()));
        QVERIFY(!save->isEnabled());
        const QString syncLocal = expectedSyncLocal(kind, source, _onDisk);
        QCOMPARE(zvtest::readSyncEntries(syncLocal).at(1), (zvtest::SyncEntry{2, 2500, 3999}));
        box->buttons().first()->click();
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(saved.first().first().toBool(), false);
        QVERIFY(save->isEnabled());
        QCOMPARE(save->text(), SyncManagerPage::saveText);
        QVERIFY(!page->hasError());
    }
};

ZV_TEST_MAIN(TestSyncEditorSources)
#include "test_sync_editor_sources.moc"
