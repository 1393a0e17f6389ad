/*
 * Opens books in the reader and checks what the screen, console, cache and player show afterwards,
 * for local folders, SMB, WebDAV and a small HTTP server run inside the test. A test typically
 * builds a book on disk, describes it with a source entity, starts console capture, pushes the
 * reader route and waits for the opening to finish. A fresh window is built before and destroyed
 * after each test run, while the generated tone and the temporary folder are shared by all of
 * them. Tests that close the reader early or cut the connection push the route themselves, because
 * the common opening helper returns only once the opening is over or has timed out.
 */
#include "support/reader_window.h"
#include "support/test_books.h"
#include "support/test_support.h"

#include "core/reader_page_args.h"
#include "core/route_names.h"
#include "data/services/book_opener.h"
#include "data/services/source_file_helper.h"
#include "data/services/remote_transfer.h"
#include "data/services/thumbnail_helper.h"
#include "pages/reader/reader_page.h"
#include "platform/audio_backend.h"
#include "platform/audio_player.h"
#include "widgets/navigator.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QPointer>
#include <QProgressBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <memory>

namespace {

// The entries are in neither page order nor start order (pages 3, 1, 2 starting at 0, 2000 and
// 1000 ms), so a reader that kept the order of the file would fail the comparison in
// verifyOpenBook.
const QString kSyncJson = QStringLiteral(
    R"({"version":1,"sync":{"pages":[{"index":3,"startMs":0,"endMs":1000},)"
    R"({"index":1,"startMs":2000,"endMs":3000},{"index":2,"startMs":1000,"endMs":2000}]}})");

// The painter is declared after the writer and so is destroyed first, which ends the document
// while its device still exists. The PDF is complete once the function returns.
void writePdf(const QString &path, int pages)
{
    QPdfWriter writer(path);
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        // Beginning to paint already provides the first page, so a break is needed only before
        // later ones: three pages take two calls. Breaking on the first pass too would leave a
        // blank page in front and make the count 4.
        if (i > 0)
            writer.newPage();
        painter.drawText(200, 200, QStringLiteral("Page %1").arg(i + 1));
    }
}

// Replaces the contents of an existing file. The bytes are flushed when the local QFile is
// destroyed, so callers can open the file right after the call.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A book "Book.pdf" (3 pages) with "Book.mp3" (3 s tone) and "Book.sync.json" in dir.
void makeBook(const QString &dir, const QString &tone)
{
    // Succeeds as well when the folder already exists, and creates missing parents.
    QDir().mkpath(dir);
    writePdf(QDir(dir).filePath(QStringLiteral("Book.pdf")), 3);
    // QFile::copy refuses to overwrite, so the folder must not hold a Book.mp3 yet. Callers
    // therefore pass a folder name that is new for each run.
    QVERIFY(QFile::copy(tone, QDir(dir).filePath(QStringLiteral("Book.mp3"))));
    writeFile(QDir(dir).filePath(QStringLiteral("Book.sync.json")), kSyncJson.toUtf8());
    // Files get mode 0644 and the folder 0755, whatever the umask or temporary folder would give.
    // The remote tests read these files back through a server, which may run under another user
    // account; the execute bits on the folder let that account reach the files inside.
    for (const QString &name : QDir(dir).entryList(QDir::Files))
        QFile(QDir(dir).filePath(name)).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QFile(dir).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                              | QFileDevice::ExeOther);
}

// Credentials stay unset unless given, which differs from empty strings. The ids passed in by the
// tests are arbitrary, and nothing here checks that they are unique.
SourceEntity source(qint64 id, const QString &type, const QString &uri, std::optional<QString> user = {},
                    std::optional<QString> password = {})
{
    SourceEntity s;
    s.id = id;
    s.name = QStringLiteral("书");
    s.type = type;
    s.uri = uri;
    s.username = user;
    s.password = password;
    return s;
}

} // namespace

// Qt Test runs the private slots; a slot named with the suffix _data fills the rows for the slot
// of the same name without it.
class TestReaderOpening : public QObject {
    Q_OBJECT

    std::unique_ptr<zvtest::ReaderWindow> _window;
    // Borrowed from _window, so it is valid only between init() and cleanup().
    Navigator *_nav = nullptr;
    // Lives as long as the test object, so files left by one test are still there for the next.
    // Tests that write here use their own subfolders.
    QTemporaryDir _dir;
    QString _tone;
    // Folders created on real servers' storage. A test adds its folder before filling it, so that
    // cleanup() removes it even when the test stops halfway.
    QStringList _remoteDirs;
    // Written by openReader() and read by verifyOpenBook(), so it describes the most recent
    // opening.
    bool _sawLoadingView = false;

    // Opens the reader with the argument and waits until its opening sequence is over.
    ReaderPage *openReader(const QVariant &argument)
    {
        // QCoro tasks start at once, so the new route is already current when push returns. Its
        // result arrives only when the reader is popped, so it is not awaited here; dropping the
        // task object does not cancel the coroutine.
        QCoro::Task<QVariant> pushed = _nav->push(AppRoutes::reader, argument);
        Q_UNUSED(pushed);
        auto *page = qobject_cast<ReaderPage *>(_nav->currentRoute()->page());
        if (!page)
            return nullptr;
        // Before the first frame is over the screen shows the loading view, nothing else.
        QLabel *loading = label(page, QStringLiteral("zvReaderLoadingText"));
        // Sampled before control returns to the event loop, while the opening cannot have moved
        // on. The result is stored instead of asserted because this function has to return a
        // pointer. isVisibleTo(page) asks whether the label itself is hidden, regardless of
        // whether the page is on screen yet.
        _sawLoadingView = page->isLoading() && loading && loading->text() == QStringLiteral("正在打开书籍…")
            && !label(page, QStringLiteral("zvReaderBytes"))->isVisibleTo(page);
        // The spy is attached after the push, which works because the opening ends in a later turn
        // of the event loop. The signal is emitted for failed openings too, so a returned page
        // says nothing about success.
        QSignalSpy finished(page, &ReaderPage::openingFinished);
        if (!finished.wait(120000))
            return nullptr;
        return page;
    }

    // Searches the whole widget tree below the page by object name and gives null when there is no
    // such label.
    static QLabel *label(ReaderPage *page, const QString &name) { return page->findChild<QLabel *>(name); }

    // isVisible() is true only if every ancestor is shown as well, so the result depends on the
    // window being exposed, which init() checks.
    static bool showsFailure(ReaderPage *page)
    {
        QLabel *failure = label(page, QStringLiteral("zvReaderFailure"));
        return failure && failure->isVisible() && failure->text() == QStringLiteral("无法打开该书籍");
    }

    // Book opened with 3 pages, sync loaded in start order and audio playing on its own.
    void verifyOpenBook(ReaderPage *page, const zvtest::ConsoleCapture &console)
    {
        QVERIFY(page);
        QVERIFY(_sawLoadingView);
        QVERIFY(!page->isLoading());
        QVERIFY(!page->loadFailed());
        QCOMPARE(page->pageCount(), 3);
        QVERIFY(!showsFailure(page));
        QVERIFY2(console.contains(QStringLiteral("Reader: sync pages loaded, count=3")), qPrintable(console.text()));
        // The entries of kSyncJson sorted by startMs: page 3 at 0, page 2 at 1000, page 1 at 2000.
        // The end times do not appear in the table.
        QList<SyncFile::PageSync> expected{{3, 0}, {2, 1000}, {1, 2000}};
        QCOMPARE(page->syncPages(), expected);
        QVERIFY(page->hasSync());
        // The end of the opening does not mean that the audio has loaded, so both states are
        // polled, readiness first and then playback. Nothing here calls play(), so playback has to
        // start by itself.
        QTRY_VERIFY_WITH_TIMEOUT(page->audioReady(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(page->player()->isPlaying(), 60000);
    }

private slots:
    void initTestCase()
    {
        // Done once, before any window and its player are created.
        AudioBackend::initialize();
        QVERIFY(_dir.isValid());
        _tone = _dir.filePath(QStringLiteral("tone.mp3"));
        // makeTone reports failure as a text, and an empty text means success. The three-second
        // tone is generated once and then copied next to each book.
        const QString toneError = zvtest::makeTone(_tone, 3, 440);
        QVERIFY2(toneError.isEmpty(), qPrintable(toneError));
    }

    void init()
    {
        // Runs before every data row, not just every test function, so no row inherits an open
        // page or a player from the one before.
        _window = std::make_unique<zvtest::ReaderWindow>(QSize(1280, 720));
        _nav = _window->navigator();
        QVERIFY(_window->exposed());
    }

    void cleanup()
    {
        // The window goes first, taking the reader and its player with it, and only then are the
        // book folders deleted. This also runs after a failed or skipped test.
        _window.reset();
        _nav = nullptr;
        for (const QString &dir : std::as_const(_remoteDirs))
            QDir(dir).removeRecursively();
        _remoteDirs.clear();
    }

    void opensLocalBook_data()
    {
        QTest::addColumn<QString>("form");
        // The value selects the shape of the argument, ends the folder name and, for the two map
        // rows, is the key under which the path is stored.
        QTest::newRow("args, local folder source") << QStringLiteral("args");
        QTest::newRow("map with fullPath, absolute path") << QStringLiteral("fullPath");
        QTest::newRow("map with pdfPath, file URL") << QStringLiteral("pdfPath");
    }

    void opensLocalBook()
    {
        QFETCH(QString, form);
        // One folder per row: with a shared one, copying the tone for the second row would fail on
        // the Book.mp3 already there.
        const QString dir = _dir.filePath(QStringLiteral("local-") + form);
        makeBook(dir, _tone);
        const QString absolute = QDir(dir).filePath(QStringLiteral("Book.pdf"));

        SourceEntity src;
        QString path;
        QVariant argument;
        // Here the source holds the folder and the path is relative to it, with a leading slash.
        // In the other branch the source has an empty uri, so the path alone must locate the book.
        if (form == QLatin1String("args")) {
            src = source(11, QStringLiteral("local_custom"), dir);
            path = QStringLiteral("/Book.pdf");
            argument = QVariant::fromValue(ReaderPageArgs{src, path, QStringLiteral("Book")});
        } else {
            src = source(12, QStringLiteral("recent"), QString());
            path = form == QLatin1String("fullPath") ? absolute : QUrl::fromLocalFile(absolute).toString();
            QVariantMap map{{QStringLiteral("source"), QVariant::fromValue(src)}, {form, path}};
            argument = map;
        }
        // The thumbnail name is derived from source and path, so both must be the very values
        // given to the reader. Removing an old file first makes the size check at the end prove
        // that this opening wrote it.
        const QString thumb = ThumbnailHelper::getBookThumbPath(src, path);
        QFile::remove(thumb);

        // Must be created before the reader is opened, since the expected lines are written during
        // the opening.
        zvtest::ConsoleCapture console;
        ReaderPage *page = openReader(argument);
        verifyOpenBook(page, console);
        QCOMPARE(page->audioUri(), QUrl::fromLocalFile(QDir(dir).filePath(QStringLiteral("Book.mp3"))));
        QVERIFY(console.contains(QStringLiteral("Reader: resolved PDF uri = ")));
        // The thumbnail may appear after the opening is over, so it is polled. A new QFileInfo is
        // built on each attempt, as one object could go on returning a cached size.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(thumb).size() > 0, 60000);
    }

    void readsRouteArguments_data()
    {
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        const QVariant src = QVariant::fromValue(source(1, QStringLiteral("local"), QStringLiteral("local://")));
        // Builds a route map that already has a valid source, so a row names only the keys it is
        // about. An item with the key "source" would replace the default.
        const auto map = [&](std::initializer_list<std::pair<QString, QVariant>> items) {
            QVariantMap m{{QStringLiteral("source"), src}};
            for (const auto &[k, v] : items)
                m.insert(k, v);
            return QVariant(m);
        };
        QTest::newRow("args") << QVariant::fromValue(ReaderPageArgs{source(1, QStringLiteral("local"), QString()),
                                                                    QStringLiteral("/a.pdf"), QStringLiteral("A")})
                              << true << "/a.pdf" << "A";
        QTest::newRow("path wins over fullPath")
            << map({{QStringLiteral("fullPath"), QStringLiteral("/f.pdf")}, {QStringLiteral("path"), QStringLiteral("/p.pdf")},
                    {QStringLiteral("title"), QStringLiteral("T")}})
            << true << "/p.pdf" << "T";
        // Together with the row before, this fixes the order path, fullPath, pdfPath. The map
        // sorts its keys, so the order in which a row lists them has no influence.
        QTest::newRow("fullPath wins over pdfPath")
            << map({{QStringLiteral("pdfPath"), QStringLiteral("/x.pdf")}, {QStringLiteral("fullPath"), QStringLiteral("/f.pdf")}})
            << true << "/f.pdf" << QString();
        QTest::newRow("pdfPath alone") << map({{QStringLiteral("pdfPath"), QStringLiteral("/x.pdf")}}) << true << "/x.pdf"
                                       << QString();
        // A number must be rejected and not converted to the path "42", although QVariant could do
        // that.
        QTest::newRow("path of another type") << map({{QStringLiteral("path"), 42}}) << false << QString() << QString();
        QTest::newRow("no path") << map({}) << false << QString() << QString();
        QTest::newRow("source of another type")
            << QVariant(QVariantMap{{QStringLiteral("source"), QStringLiteral("x")}, {QStringLiteral("path"), QStringLiteral("/a.pdf")}})
            << false << QString() << QString();
        QTest::newRow("an int") << QVariant(42) << false << QString() << QString();
        QTest::newRow("nothing") << QVariant() << false << QString() << QString();
    }

    void readsRouteArguments()
    {
        QFETCH(QVariant, argument);
        QFETCH(bool, valid);
        QFETCH(QString, path);
        QFETCH(QString, title);
        // Calls the static parser directly, without navigating, so no file behind these paths has
        // to exist.
        const std::optional<ReaderPageArgs> args = ReaderPage::argsFromRoute(argument);
        QCOMPARE(args.has_value(), valid);
        // An invalid argument gives an empty optional, which must not be dereferenced below.
        if (!valid)
            return;
        QCOMPARE(args->path, path);
        // An absent title and an empty one count as equal here, so the rows can use an empty
        // string for "no title".
        QCOMPARE(args->title.value_or(QString()), title);
        QCOMPARE(args->source.id, 1);
    }

    // Which companions a local book finds beside it: first candidate that exists wins.
    void findsCompanionsBesideTheBook_data()
    {
        QTest::addColumn<QString>("book");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("audio");
        QTest::addColumn<QString>("sync");
        // All four candidates exist, so only the preference can decide. The less preferred names
        // come first in the list, so creation order would give the wrong answer.
        QTest::newRow("mp3 before m4a, sync.json before json")
            << "a.pdf" << QStringList{"a.m4a", "a.mp3", "a.json", "a.sync.json"} << "a.mp3" << "a.sync.json";
        QTest::newRow("m4a and json when alone") << "a.pdf" << QStringList{"a.m4a", "a.json"} << "a.m4a" << "a.json";
        // Only the last extension is cut: a.b.pdf has the base a.b, so a.b.mp3 matches while a.mp3
        // and a.sync.json belong to another book. The expected sync is therefore empty.
        QTest::newRow("base keeps inner dots") << "a.b.pdf" << QStringList{"a.mp3", "a.b.mp3", "a.sync.json"} << "a.b.mp3"
                                               << QString();
        QTest::newRow("none") << "a.pdf" << QStringList{"b.mp3"} << QString() << QString();
    }

    void findsCompanionsBesideTheBook()
    {
        QFETCH(QString, book);
        QFETCH(QStringList, files);
        QFETCH(QString, audio);
        QFETCH(QString, sync);
        // A folder of its own for each row, as files left by another row would count as
        // companions.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writePdf(dir.filePath(book), 1);
        for (const QString &name : files) {
            // Covers both .json and .sync.json. Every other name gets a copy of the tone, so a
            // file called a.m4a also holds MP3 data.
            if (name.endsWith(QLatin1String("json")))
                writeFile(dir.filePath(name), kSyncJson.toUtf8());
            else
                QVERIFY(QFile::copy(_tone, dir.filePath(name)));
        }
        const SourceEntity src = source(51, QStringLiteral("local_custom"), dir.path());
        ReaderPage *page = openReader(QVariant::fromValue(ReaderPageArgs{src, QLatin1Char('/') + book, std::nullopt}));
        QVERIFY(page);
        QVERIFY(!page->loadFailed());
        // The row's empty string stands for "not found", and value_or maps a missing uri to an
        // empty QUrl so that both sides compare equal.
        QCOMPARE(page->audioUri().value_or(QUrl()), audio.isEmpty() ? QUrl() : QUrl::fromLocalFile(dir.filePath(audio)));
        QCOMPARE(page->syncUri().value_or(QUrl()), sync.isEmpty() ? QUrl() : QUrl::fromLocalFile(dir.filePath(sync)));
        // The sync table names pages 1 to 3 while this book has a single page, and it still counts
        // as present.
        QCOMPARE(page->hasSync(), !sync.isEmpty());
        if (!audio.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(page->audioReady(), 60000);
    }

    void showsFailureView_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("consoleLine");
        QTest::newRow("missing PDF") << QStringLiteral("missing") << QStringLiteral("Reader: PDF 文件不存在: ");
        QTest::newRow("corrupt PDF") << QStringLiteral("corrupt") << QStringLiteral("Reader init error: ");
        // An empty consoleLine marks the case where no error line is expected.
        QTest::newRow("no source in the map") << QStringLiteral("noSource") << QString();
    }

    void showsFailureView()
    {
        QFETCH(QString, kind);
        QFETCH(QString, consoleLine);
        // All rows share this folder, which works because writeFile overwrites Corrupt.pdf and
        // nothing ever creates Gone.pdf.
        const QString dir = _dir.filePath(QStringLiteral("broken"));
        QDir().mkpath(dir);
        writeFile(QDir(dir).filePath(QStringLiteral("Corrupt.pdf")), "this is not a PDF document");
        const SourceEntity src = source(21, QStringLiteral("local_custom"), dir);

        QVariant argument;
        if (kind == QLatin1String("missing"))
            argument = QVariant::fromValue(ReaderPageArgs{src, QStringLiteral("/Gone.pdf"), std::nullopt});
        else if (kind == QLatin1String("corrupt"))
            argument = QVariant::fromValue(ReaderPageArgs{src, QStringLiteral("/Corrupt.pdf"), std::nullopt});
        else
            argument = QVariantMap{{QStringLiteral("path"), QStringLiteral("/Corrupt.pdf")}};

        zvtest::ConsoleCapture console;
        ReaderPage *page = openReader(argument);
        QVERIFY(page);
        QVERIFY(!page->isLoading());
        QVERIFY(page->loadFailed());
        QVERIFY(showsFailure(page));
        QVERIFY(!page->audioReady());
        // Rejected arguments lead to the failure view without an init error. The other two rows
        // need the general init error line, and the missing file also needs its own more specific
        // line.
        if (consoleLine.isEmpty()) {
            QVERIFY2(!console.contains(QStringLiteral("Reader init error: ")), qPrintable(console.text()));
        } else {
            QVERIFY2(console.contains(consoleLine), qPrintable(console.text()));
            QVERIFY(console.contains(QStringLiteral("Reader init error: ")));
        }
    }

    void opensSmbBookWithProgress()
    {
        ZV_REQUIRE_ENV(host, "ZV_TEST_SMB_HOST");
        ZV_REQUIRE_ENV(share, "ZV_TEST_SMB_SHARE");
        ZV_REQUIRE_ENV(user, "ZV_TEST_SMB_USER");
        ZV_REQUIRE_ENV(domain, "ZV_TEST_SMB_DOMAIN");
        ZV_REQUIRE_ENV(password, "ZV_TEST_SMB_PASSWORD");
        ZV_REQUIRE_ENV(shareDir, "ZV_TEST_SMB_DIR");
        // A random name keeps runs apart when they share one server, and keeps cached copies of
        // earlier runs from matching.
        const QString folder = QStringLiteral("reader-") + QUuid::createUuid().toString(QUuid::Id128);
        const QString dir = QDir(shareDir).filePath(folder);
        _remoteDirs << dir;
        makeBook(dir, _tone);
        const qint64 size = QFileInfo(QDir(dir).filePath(QStringLiteral("Book.pdf"))).size();

        const SourceEntity src = source(31, QStringLiteral("smb"), QStringLiteral("smb://%1/%2").arg(host, share),
                                        domain + QLatin1Char('\\') + user, password);
        zvtest::ConsoleCapture console;
        ReaderPage *page = openReader(QVariant::fromValue(
            ReaderPageArgs{src, QLatin1Char('/') + folder + QStringLiteral("/Book.pdf"), std::nullopt}));
        verifyOpenBook(page, console);
        // The loading view reported the SMB download: bytes without a total, and a speed.
        QCOMPARE(page->loadingMessage(), std::optional<QString>(RemoteTransfer::smbLoadingMessage));
        // The last reported count must be the exact file size, and the label text is built from
        // the same number.
        QCOMPARE(page->downloadedBytes(), size);
        QCOMPARE(label(page, QStringLiteral("zvReaderBytes"))->text(),
                 QStringLiteral("已下载：") + ReaderPage::_formatBytes(size));
        // The SMB audio is handed to the player as a local file, unlike the WebDAV audio, which
        // keeps its http address.
        QVERIFY(page->audioUri()->isLocalFile());
        QVERIFY(!console.contains(password));
    }

    void opensWebDavBookWithProgress_data()
    {
        QTest::addColumn<QByteArray>("urlVariable");
        QTest::newRow("Basic") << QByteArray("ZV_TEST_DAV_BASIC_URL");
        QTest::newRow("Digest") << QByteArray("ZV_TEST_DAV_DIGEST_URL");
    }

    // Book, audio and sync file from a WebDAV server that asks for Basic or for Digest.
    void opensWebDavBookWithProgress()
    {
        QFETCH(QByteArray, urlVariable);
        // The variable name comes from the data row; user, password and folder are the same for
        // both kinds of authentication.
        ZV_REQUIRE_ENV(base, urlVariable.constData());
        ZV_REQUIRE_ENV(user, "ZV_TEST_DAV_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_DAV_PASSWORD");
        ZV_REQUIRE_ENV(davDir, "ZV_TEST_DAV_DIR");
        const QString folder = QStringLiteral("reader-") + QUuid::createUuid().toString(QUuid::Id128);
        // davDir must be the directory the server publishes at the base URL, since the book is
        // written there and requested under base plus folder.
        const QString dir = QDir(davDir).filePath(folder);
        _remoteDirs << dir;
        makeBook(dir, _tone);
        const QString bookFile = QDir(dir).filePath(QStringLiteral("Book.pdf"));
        const qint64 size = QFileInfo(bookFile).size();

        const SourceEntity src = source(41, QStringLiteral("webdav"), base, user, password);
        const QString path = QLatin1Char('/') + folder + QStringLiteral("/Book.pdf");
        // An existing copy could spare the download, and then there would be no progress to check.
        const QString cached = SourceFileHelper::cacheFileFor(src, path);
        QFile::remove(cached);

        zvtest::ConsoleCapture console;
        ReaderPage *page = openReader(QVariant::fromValue(ReaderPageArgs{src, path, std::nullopt}));
        verifyOpenBook(page, console);
        QCOMPARE(page->loadingMessage(), std::optional<QString>(RemoteTransfer::httpLoadingMessage));
        QCOMPARE(page->downloadedBytes(), size);
        // Both %1 places are filled by the one arg() call, so the text shows the full size twice,
        // as received and as total.
        QCOMPARE(label(page, QStringLiteral("zvReaderBytes"))->text(),
                 QStringLiteral("100.0% （%1 / %1）").arg(ReaderPage::_formatBytes(size)));
        // Compares the cached file with the one on the server byte by byte, since an equal size
        // alone would not show damaged content.
        QFile a(cached), b(bookFile);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), b.readAll());
        QCOMPARE(page->audioUri()->scheme(), QStringLiteral("http"));
        QVERIFY(console.contains(QStringLiteral("Reader: found webdav audio = ")));
        QVERIFY(console.contains(QStringLiteral("Reader: found webdav sync = ")));
        QVERIFY(!console.contains(password));
        // Basic authentication sends base64 of "user:password", so a logged request header would
        // reveal the password without containing it literally.
        QVERIFY(!console.contains(QString::fromLatin1((user + QLatin1Char(':') + password).toUtf8().toBase64())));
    }

    void webDavMissingBookFails()
    {
        ZV_REQUIRE_ENV(base, "ZV_TEST_DAV_BASIC_URL");
        ZV_REQUIRE_ENV(user, "ZV_TEST_DAV_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_DAV_PASSWORD");
        const SourceEntity src = source(42, QStringLiteral("webdav"), base, user, password);
        zvtest::ConsoleCapture console;
        // The random name makes sure that neither the server nor the cache has such a book.
        ReaderPage *page = openReader(QVariant::fromValue(
            ReaderPageArgs{src, QStringLiteral("/no-such-book-") + QUuid::createUuid().toString(QUuid::Id128)
                                    + QStringLiteral(".pdf"),
                           std::nullopt}));
        QVERIFY(page);
        QVERIFY(page->loadFailed());
        QVERIFY(showsFailure(page));
        QVERIFY2(console.contains(QStringLiteral("Reader init error: ")), qPrintable(console.text()));
        QVERIFY2(console.contains(QStringLiteral("HTTP 404 加载 PDF 失败: ")), qPrintable(console.text()));
        QVERIFY(!console.contains(password));
    }

    // A server that announces 4 MiB and sends a quarter, then stops: the loading view shows
    // the quarter; when the connection is then cut, the book fails and nothing is cached.
    void showsProgressThenFailsWhenCutOff()
    {
        QTcpServer server;
        // No port is given, so the system picks a free one, and the URL below reads it from
        // serverPort().
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // Becomes null when the socket is deleted, so the callbacks and the test body can check it
        // before use.
        QPointer<QTcpSocket> client;
        QByteArray request;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            client = server.nextPendingConnection();
            connect(client.data(), &QTcpSocket::readyRead, this, [&] {
                // A request may arrive in several pieces, so they are collected until the blank
                // line that ends the headers.
                request += client->readAll();
                if (!request.contains("\r\n\r\n"))
                    return;
                client->write("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: 4194304\r\n"
                              "Connection: close\r\n\r\n");
                // The speed needs a measurable time since the request: on a fast loopback the
                // whole quarter could otherwise arrive within the same millisecond.
                QTimer::singleShot(50, client.data(), [&] {
                    if (client)
                        client->write(QByteArray(1048576, 'x'));
                });
            });
        });
        // The source is a local one, but the path is a full http URL, which is enough for the
        // reader to download from there.
        const SourceEntity src = source(61, QStringLiteral("local"), QStringLiteral("local://"));
        const QString path = QStringLiteral("http://127.0.0.1:%1/quarter-%2.pdf")
                                 .arg(server.serverPort())
                                 .arg(QUuid::createUuid().toString(QUuid::Id128));
        const QString cached = BookOpener::pdfCacheFile(src, path);
        zvtest::ConsoleCapture console;
        // openReader() cannot be used, because it waits for the end of an opening that is meant to
        // hang at 25 percent.
        QCoro::Task<QVariant> pushed
            = _nav->push(AppRoutes::reader, QVariant::fromValue(ReaderPageArgs{src, path, std::nullopt}));
        Q_UNUSED(pushed);
        auto *page = qobject_cast<ReaderPage *>(_nav->currentRoute()->page());
        QVERIFY(page);
        // Set up before the connection is cut, so the end of the opening cannot be missed.
        QSignalSpy finished(page, &ReaderPage::openingFinished);
        QTRY_COMPARE_WITH_TIMEOUT(label(page, QStringLiteral("zvReaderBytes"))->text(),
                                  QStringLiteral("25.0% （1.0 MB / 4.0 MB）"), 30000);
        QVERIFY(page->isLoading());
        QCOMPARE(label(page, QStringLiteral("zvReaderLoadingText"))->text(), RemoteTransfer::httpLoadingMessage);
        QVERIFY(label(page, QStringLiteral("zvReaderSpeed"))->text().startsWith(QStringLiteral("速度：")));
        auto *bar = page->findChild<QProgressBar *>(QStringLiteral("zvReaderDownloadBar"));
        QVERIFY(bar && bar->isVisible());
        // Compares the filled share, 0.25, so the test does not depend on the range the bar uses.
        QCOMPARE(double(bar->value()) / (bar->maximum() - bar->minimum()), 0.25);

        QVERIFY(client);
        // abort() closes at once, leaving the client with 1 MiB of the 4 MiB that Content-Length
        // promised.
        client->abort();
        QVERIFY(finished.wait(30000));
        QVERIFY(page->loadFailed());
        QVERIFY(showsFailure(page));
        // An empty file under the cache name is accepted, but the received quarter must not be
        // there.
        QVERIFY(!QFileInfo(cached).exists() || QFileInfo(cached).size() == 0);
        QVERIFY2(console.contains(QStringLiteral("Reader init error: ")), qPrintable(console.text()));
    }

    // The reader closed at each await of opening a remote book: the opening runs on without
    // it, its outcome never reaches the closed screen (no sync table applied, no audio started),
    // a failure after the close still reaches the console, and the cache holds the whole book
    // or nothing.
    void closedDuringTheOpening_data()
    {
        // The texts must equal the enumerator names of BookOpener::Step, as they are compared with
        // the name of each started step. "player" is no step and is handled through the player's
        // own state signal.
        QTest::addColumn<QString>("closeAt");  // an opener step, or "player": the player's opening
        QTest::addColumn<bool>("brokenBook");  // the book is not a PDF: the opening fails after the close
        QTest::addColumn<QString>("lostLine"); // the failure line that must still be written
        QTest::newRow("download") << "book" << false << "";
        QTest::newRow("download of a book that fails to open") << "book" << true << "Reader init error: PdfException";
        QTest::newRow("companion search") << "companions" << false << "";
        QTest::newRow("sync load") << "sync" << false << "";
        QTest::newRow("audio address") << "audio" << false << "";
        QTest::newRow("audio opening") << "player" << false << "加载音频失败: AudioPlayerException";
    }

    void closedDuringTheOpening()
    {
        QFETCH(QString, closeAt);
        QFETCH(bool, brokenBook);
        QFETCH(QString, lostLine);
        ZV_REQUIRE_ENV(base, "ZV_TEST_DAV_BASIC_URL");
        ZV_REQUIRE_ENV(user, "ZV_TEST_DAV_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_DAV_PASSWORD");
        ZV_REQUIRE_ENV(davDir, "ZV_TEST_DAV_DIR");
        const QString folder = QStringLiteral("closing-") + QUuid::createUuid().toString(QUuid::Id128);
        const QString dir = QDir(davDir).filePath(folder);
        _remoteDirs << dir;
        makeBook(dir, _tone);
        const QString bookFile = QDir(dir).filePath(QStringLiteral("Book.pdf"));
        // Overwrites the PDF with 17 bytes repeated 50000 times, 850000 bytes without any PDF
        // structure. The download itself succeeds and the failure comes only when the file is
        // opened as a book.
        if (brokenBook) {
            QFile broken(bookFile);
            QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
            broken.write(QByteArray("not a PDF at all ").repeated(50000));
        }
        QFile server(bookFile);
        QVERIFY(server.open(QIODevice::ReadOnly));
        // Read after the possible replacement, so it holds what the server really delivers in this
        // row.
        const QByteArray bytes = server.readAll();

        const SourceEntity src = source(44, QStringLiteral("webdav"), base, user, password);
        const QString path = QLatin1Char('/') + folder + QStringLiteral("/Book.pdf");
        const QString cached = SourceFileHelper::cacheFileFor(src, path);
        QFile::remove(cached);

        zvtest::ConsoleCapture console;
        // The opener belongs to the window side and not to the page, so it can go on and signal
        // its end after the page is gone.
        BookOpener *opener = _window->opener().get();
        QPointer<ReaderPage> page;
        bool closed = false;
        // Pops at most once, however many signals arrive. It does nothing while page is still
        // null, so the chosen step has to start after the push has returned and page is set.
        const auto close = [&] {
            if (closed || !page)
                return;
            closed = true;
            _nav->pop(); // the screen goes with the next turn of the event loop
        };
        // Connected before the push, so that no step is missed. For a registered enum, QVariant
        // turns the value into its enumerator name.
        connect(opener, &BookOpener::stepStarted, this, [&](BookOpener::Step step) {
            if (QVariant::fromValue(step).toString() == closeAt)
                close();
        });
        bool ended = false;
        connect(opener, &BookOpener::openingEnded, this, [&ended] { ended = true; });

        // Unlike in openReader(), the task is kept, because this test pops the route and can wait
        // for the push to complete.
        QCoro::Task<QVariant> pushed = _nav->push(AppRoutes::reader, QVariant::fromValue(ReaderPageArgs{src, path, std::nullopt}));
        page = qobject_cast<ReaderPage *>(_nav->currentRoute()->page());
        QVERIFY(page);
        // Taken while the page is alive; the guarded pointer later shows that the player was
        // destroyed too.
        QPointer<AudioPlayer> player = page->player();
        // Closes the reader once the player reports loading, so the audio is interrupted in the
        // middle of its own opening.
        if (closeAt == QLatin1String("player")) {
            connect(player.data(), &AudioPlayer::processingStateChanged, this, [&](AudioPlayer::ProcessingState state) {
                if (state == AudioPlayer::ProcessingState::loading)
                    close();
            });
        }

        // The order matters: first the close is requested, then the page is really deleted, and
        // only after that is the end of the opening awaited. ended may already be true by then,
        // which the polling accepts.
        QTRY_VERIFY_WITH_TIMEOUT(closed, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!page, 10000);
        QVERIFY(!player); // the screen's player went with it
        QTRY_VERIFY_WITH_TIMEOUT(ended, 60000);
        if (!lostLine.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(console.contains(lostLine), 30000);
        // Some time for anything that would still reach for the screen.
        QTest::qWait(500);
        // Completes because the route was popped; a push that never finished would show up here.
        zvtest::await(std::move(pushed));

        // In these two cases the sync load was already over when the reader closed, so the lines
        // checked below may rightly have been written.
        const bool closedBeforeTheEnd = closeAt != QLatin1String("audio") && closeAt != QLatin1String("player");
        if (closedBeforeTheEnd) {
            // Only a living screen applies the table and starts the audio.
            QVERIFY2(!console.contains(QStringLiteral("Reader: sync pages loaded")), qPrintable(console.text()));
            QVERIFY2(!console.contains(QStringLiteral("Reader: will load audio url")), qPrintable(console.text()));
        }
        // The whole book or nothing under the cache name.
        if (QFileInfo::exists(cached)) {
            // For the broken book this compares with the replaced bytes: the download was whole
            // even though the book could not be opened.
            QFile copy(cached);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), bytes);
        }
        // Looks for files named like the cache file plus a further suffix, hidden ones included.
        // An empty list means that no partial download was left behind.
        QCOMPARE(QDir(QFileInfo(cached).absolutePath())
                     .entryList({QFileInfo(cached).fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden),
                 QStringList());
        QVERIFY(!console.contains(password));
    }

    // A full URL in the book's path that names another server gets no credentials of the
    // source: the server asks for them and the book fails to open.
    void credentialsStayWithTheSourceServer()
    {
        ZV_REQUIRE_ENV(base, "ZV_TEST_DAV_BASIC_URL");
        ZV_REQUIRE_ENV(user, "ZV_TEST_DAV_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_DAV_PASSWORD");
        // Same server, port and path under a different host name. For this to count as another
        // server, the base URL must not itself use localhost.
        QUrl other(base);
        other.setHost(QStringLiteral("localhost"));
        // The name is appended without a separator, so the path of the base URL has to end with a
        // slash.
        other.setPath(other.path() + QStringLiteral("Little Cat.pdf"));
        const SourceEntity src = source(43, QStringLiteral("webdav"), base, user, password);
        zvtest::ConsoleCapture console;
        ReaderPage *page = openReader(QVariant::fromValue(ReaderPageArgs{src, other.toString(), std::nullopt}));
        QVERIFY(page);
        QVERIFY(page->loadFailed());
        // Status 401 shows that the request reached the server without accepted credentials; a
        // wrong file name alone would be expected to give 404, as in webDavMissingBookFails().
        QVERIFY2(console.contains(QStringLiteral("HTTP 401 加载 PDF 失败: ")), qPrintable(console.text()));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included here, after the
// class definition.
ZV_TEST_MAIN(TestReaderOpening)
#include "test_reader_opening.moc"
