// Recent reading and continuous play, through the whole application: the recent list and the
// place a book or lesson was left at, across a restart of the program (new services over the
// same data folder), on a local folder, the SMB share and the WebDAV server; records whose
// file or source is gone; clearing the list; and the next book of a folder after the audio ends.
#include "support/sentence_window.h"
#include "support/test_books.h"
#include "support/test_support.h"

#include "app.h"
#include "app_services.h"
#include "controllers/library_controller.h"
#include "controllers/playback_session.h"
#include "controllers/reading_services.h"
#include "controllers/sleep_timer.h"
#include "core/reader_page_args.h"
#include "data/services/app_settings.h"
#include "data/services/database_service.h"
#include "data/services/recent_repository.h"
#include "pages/audio/audio_sentence_page.h"
#include "pages/audio/sentence_controls.h"
#include "pages/library_home_page.h"
#include "pages/reader/next_book_card.h"
#include "pages/reader/reader_page.h"
#include "platform/sql_database.h"
#include "platform/window_manager.h"
#include "widgets/book_grid_item.h"
#include "widgets/book_grid_view.h"
#include "widgets/source_dialogs.h"
#include "widgets/source_selector_bar.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

using zvtest::press;

// Looks the application up anew on each call, so the result is right after restartApp() has put
// another program in place. It is null while there is no main window; the helpers built on it use
// the pointer unchecked, so they belong between startApp() and shutDownForTests().
ZorviaApp *rootApp()
{
    QWidget *w = WindowManager::instance().window();
    return w ? w->findChild<ZorviaApp *>() : nullptr;
}

Navigator *nav()
{
    return rootApp()->navigator();
}

LibraryController *library()
{
    return rootApp()->services().libraryController();
}

// The library is expected at the bottom of the route stack, whatever lies above it. The cast gives
// null should the first route hold another kind of page.
LibraryHomePage *homePage()
{
    return qobject_cast<LibraryHomePage *>(nav()->routes().first()->page());
}

// Gives null, and no failure, while a page of another type is on top. That is what lets tests poll
// it until a route change has happened.
template <class Page>
Page *topPage()
{
    PageRoute *route = nav()->currentRoute();
    return route ? qobject_cast<Page *>(route->page()) : nullptr;
}

// A failed check in a void helper ends only that helper and not the test that called it, which is
// why the tests call such helpers through ZV_CHECKED.
void writeText(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A book of `pages` pages with a tone of `seconds` and a sync file giving every page an equal
// share of the audio.
void writeBook(const QString &folder, const QString &name, int pages, double seconds)
{
    // The PDF, the audio and the sync file share one folder and base name; the tests open just the
    // PDF and expect its audio to play.
    const QDir dir(folder);
    zvtest::writePictureBook(dir.filePath(name + QStringLiteral(".pdf")), pages);
    // The returned text is the error message, so an empty string means that the tone was written.
    const QString tone = zvtest::makeTone(dir.filePath(name + QStringLiteral(".mp3")), seconds);
    QVERIFY2(tone.isEmpty(), qPrintable(tone));
    QStringList entries;
    // Whole milliseconds per page. 40 s over 5 pages gives 8000, so page 1 covers 0 to 8000 and
    // page 2 covers 8000 to 16000; the resume test relies on these numbers. A length that does not
    // divide evenly leaves a small rest after the last page.
    const qint64 share = qint64(seconds * 1000) / pages;
    for (int p = 1; p <= pages; ++p)
        entries << QStringLiteral(R"({"index":%1,"startMs":%2,"endMs":%3})").arg(p).arg((p - 1) * share).arg(p * share);
    writeText(dir.filePath(name + QStringLiteral(".sync.json")),
              QStringLiteral(R"({"version":1,"sync":{"pages":[%1]}})").arg(entries.join(QLatin1Char(','))).toUtf8());
}

// The program started afresh over the data folder of the one before.
void startApp()
{
    // Three stages have to pass in this order: the start-up task, the visible window, then the
    // library's own initialisation, which may still be going on once the window shows. Tests read
    // sources and books straight after this returns.
    QVERIFY(zvtest::await(ZorviaApp::startUp()));
    QTRY_VERIFY(WindowManager::instance().window()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(library()->isInitialized(), 20000);
}

// Ends the running program and starts a new one over the same data. Pages, controllers and
// settings fetched before the call belong to the old program, so callers must look them up again
// afterwards.
void restartApp()
{
    ZorviaApp::shutDownForTests();
    ZV_CHECKED(startApp());
}

// The position in the library's list, which openTileByKeys() also takes as the tile's index in the
// grid. With -1 for an absent title it doubles as the test for "the folder has been listed". With
// equal titles the first one wins.
int indexOfTitle(const QString &title)
{
    const QList<LibraryEntry> &books = library()->books();
    for (int i = 0; i < books.size(); ++i)
        if (books.at(i).title == title)
            return i;
    return -1;
}

// From a source chip, Down into the grid, then Left/Right to the tile of `title`; OK opens it.
void openTileByKeys(const QString &title)
{
    // The keys used below move sideways only, so the wanted tile has to be in the first row; a
    // title that is absent or further down fails here with its name.
    const int target = indexOfTitle(title);
    QVERIFY2(target >= 0 && target < LibraryHomePage::columns, qPrintable(title));
    LibraryHomePage *page = homePage();
    // After coming back from a reader or player the focus may already be on a tile, and another
    // Down would then move it away from the first row. So Down is pressed only from outside the
    // grid.
    if (page->grid()->indexOf(zvtest::focused()) < 0)
        press(Qt::Key_Down);
    QTRY_VERIFY(page->grid()->indexOf(zvtest::focused()) >= 0);
    // The position is read again before each key, so no particular starting tile is assumed: from
    // tile 0 to tile 2 it takes two Rights. The limit of ten rounds turns a focus that does not
    // move into a failed comparison below instead of an endless loop.
    for (int guard = 0; guard < 10; ++guard) {
        const int at = page->grid()->indexOf(zvtest::focused());
        if (at == target)
            break;
        press(at < target ? Qt::Key_Right : Qt::Key_Left);
    }
    QCOMPARE(page->grid()->indexOf(zvtest::focused()), target);
    press(Qt::Key_Return);
}

// The source chip of a source, focused.
void focusChip(qint64 id)
{
    // Sets the focus directly instead of walking there by keys. The window must be active first,
    // because Qt gives a widget the keyboard focus only within the active window.
    SourceChip *chip = homePage()->sourceBar()->chipFor(id);
    QVERIFY(chip);
    // The window manager may have moved the activation elsewhere meanwhile.
    QWidget *window = WindowManager::instance().window();
    if (!window->isActiveWindow()) {
        window->activateWindow();
        QApplication::setActiveWindow(window);
        QTRY_VERIFY(window->isActiveWindow());
    }
    chip->focusNode()->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(zvtest::focused(), chip->focusNode());
}

// The reader of path once it has opened its book and has the keys.
ReaderPage *waitForReader(const QString &path)
{
    // Polls for up to 60 seconds, letting events run in between, and returns null if the time runs
    // out. A book that failed to load can also end the wait, since only isLoading() is looked at;
    // tests that care check loadFailed() themselves.
    ReaderPage *reader = nullptr;
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        reader = topPage<ReaderPage>();
        // The path matters during continuous play: while "/B Dog.pdf" is awaited, the reader of
        // "/A Cat.pdf" may still be on top and must not be taken for it. The focus matters because
        // the next simulated key goes to the focused widget.
        if (reader && !reader->isLoading() && nav()->currentRoute()->argument().value<ReaderPageArgs>().path == path
            && QApplication::focusWidget() && reader->isAncestorOf(QApplication::focusWidget()))
            return reader;
        QTest::qWait(20);
    }
    return nullptr;
}

// The recent list shown, with the focus on its chip.
void showRecent()
{
    // Relies on the recent list being the first source, and checks that before using it. The
    // selection is awaited before the focus moves to the chip.
    const SourceEntity recent = library()->sources().first();
    QCOMPARE(recent.kind(), SourceKind::recent);
    zvtest::await(library()->selectSource(recent));
    ZV_CHECKED(focusChip(recent.id));
}

// Returns to the library by Back, with up to three presses and five seconds for each to take
// effect. When the library is already on top nothing is pressed. Tests that look at the recent
// records call this first, as the place is stored on leaving the page.
void leaveScreen()
{
    // A second Back when the first only closed a card that came up meanwhile.
    for (int attempt = 0; attempt < 3 && nav()->routes().size() > 1; ++attempt) {
        press(Qt::Key_Escape);
        QDeadlineTimer deadline(5000);
        while (nav()->routes().size() > 1 && !deadline.hasExpired())
            QTest::qWait(20);
    }
    QCOMPARE(nav()->routes().size(), 1);
}

// Empties the table through a repository of its own on the program's database. The data folder
// outlives a single test function, so the exact record counts checked later hold only if the test
// began with this.
void clearRecents()
{
    const std::shared_ptr<SqlDatabase> db = zvtest::await(DatabaseService::instance().db());
    RecentRepository repository(db);
    zvtest::await(repository.clear());
}

// Takes the present values, changes one and writes the whole set back, so the other settings keep
// what they had.
void setContinuousPlay(bool on)
{
    AppSettings *settings = rootApp()->services().settings();
    AppSettings::Values values = settings->values();
    values.continuousPlay = on;
    settings->setValues(values);
}

// A folder of our own on a server's disk (or a local one), readable by the server.
QString freshFolder(const QString &base)
{
    // A random 64-bit number written in base 36 keeps the folders of different tests and runs
    // apart, which matters on a server's disk that outlives the run.
    const QString path = QDir(base).filePath(QStringLiteral("rr-%1").arg(QRandomGenerator::global()->generate64(), 0, 36));
    QDir().mkpath(path);
    return path;
}

} // namespace

// Most functions here start the real program, drive it by keys as a remote control would, and
// leave the shutdown to cleanup(). The temporary folder is shared by the functions and lasts as
// long as the test object, so each test makes a subfolder of its own in it.
class TestRecentReading : public QObject {
    Q_OBJECT

    QTemporaryDir _local;

private slots:
    void initTestCase()
    {
        ZV_REQUIRE_ENV(keyring, "ZV_TEST_KEYRING");
        QVERIFY(_local.isValid());
    }

    // Qt Test calls this after each function and each data row, failed ones too, so that the next
    // startApp() meets no running program. It also follows the repository test, which starts none.
    void cleanup()
    {
        ZorviaApp::shutDownForTests();
    }

    // Works on a database of its own in a temporary folder, without the program.
    void repositoryKeepsTheNewestHundredByKey()
    {
        QTemporaryDir dir;
        auto db = SqlDatabase::open(dir.filePath(QStringLiteral("r.sqlite")));
        RecentRepository repo(db);
        // The batch is dated from yesterday, one second apart, so a record stamped with the
        // present time further down is newer than the whole batch.
        const QDateTime t0 = QDateTime::currentDateTime().addDays(-1);
        // Stores five records more than the limit. The numbers run from 0 to 104, and the five
        // oldest, b0 to b4, have to drop out; b104 comes first and b5 last.
        for (int i = 0; i < RecentRepository::limit + 5; ++i) {
            RecentEntity r;
            r.bookKey = QStringLiteral("local:1:/b%1.pdf").arg(i);
            r.path = QStringLiteral("/b%1.pdf").arg(i);
            r.title = QStringLiteral("b%1").arg(i);
            r.lastOpenedAt = t0.addSecs(i);
            zvtest::await(repo.put(r));
        }
        QList<RecentEntity> all = zvtest::await(repo.list());
        QCOMPARE(all.size(), RecentRepository::limit);
        QCOMPARE(all.first().title, QStringLiteral("b104"));
        QCOMPARE(all.last().title, QStringLiteral("b5"));
        // The same key again replaces the record and brings it to the front.
        RecentEntity again = all.last();
        again.lastOpenedAt = QDateTime::currentDateTime();
        again.lastPage = 7;
        again.lastPositionMs = 1234;
        // The page count travels in the origin kept in "extra", while the page reached is a field
        // of the record. The label checked below joins the two: page 7 from the record, 9 from
        // here.
        again.extra = RecentOrigin{RecentOrigin::Kind::book, 1, again.path, 9}.toExtra();
        zvtest::await(repo.put(again));
        all = zvtest::await(repo.list());
        QCOMPARE(all.size(), RecentRepository::limit);
        QCOMPARE(all.first().bookKey, again.bookKey);
        QCOMPARE(all.first().lastPage, std::optional<qint64>(7));
        QCOMPARE(all.first().lastPositionMs, std::optional<qint64>(1234));
        QCOMPARE(RecentOrigin::placeLabel(all.first()), QStringLiteral("第 7 / 9 页"));
        // Keys are compared exactly, quotes and all (parameters, never SQL text).
        const QString odd = QStringLiteral("local:1:/it's \"odd\"; DROP TABLE RecentEntity;--.pdf");
        RecentEntity quoted;
        quoted.bookKey = odd;
        zvtest::await(repo.put(quoted));
        QVERIFY(zvtest::await(repo.find(odd)).has_value());
        // The upper-case form of the key must find nothing, so a lookup that ignores case would
        // fail here.
        QVERIFY(!zvtest::await(repo.find(odd.toUpper())).has_value());
        zvtest::await(repo.remove(odd));
        QVERIFY(!zvtest::await(repo.find(odd)).has_value());
        zvtest::await(repo.clear());
        QVERIFY(zvtest::await(repo.list()).isEmpty());
    }

    // The same journey runs once for each kind of source; the two server rows need the login and
    // the server folder from the environment.
    void bookResumesWhereItWasLeftAfterARestart_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("local folder") << "local";
        QTest::newRow("smb share") << "smb";
        QTest::newRow("webdav server") << "webdav";
    }
    void bookResumesWhereItWasLeftAfterARestart()
    {
        QFETCH(QString, kind);
        ZV_CHECKED(startApp());
        clearRecents();
        // The book: five pages of eight seconds.
        QString folder;
        QString uri;
        QString user;
        QString password;
        SourceKind sourceKind = SourceKind::localCustom;
        // A local source points straight at the folder. For a server the book is written to the
        // server's disk behind its back, and the address is the login's address plus the new
        // folder's name, with a slash added between them only if it is missing.
        if (kind == QLatin1String("local")) {
            folder = freshFolder(_local.path());
            uri = folder;
        } else {
            ZV_REQUIRE_LOGIN(login, kind);
            const QString base = qEnvironmentVariable(kind == QLatin1String("smb") ? "ZV_TEST_SMB_DIR" : "ZV_TEST_DAV_DIR");
            folder = freshFolder(base);
            const QString name = QFileInfo(folder).fileName();
            uri = login.uri + (login.uri.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + name
                + (kind == QLatin1String("webdav") ? QStringLiteral("/") : QString());
            user = login.user;
            password = login.password;
            sourceKind = kind == QLatin1String("smb") ? SourceKind::smb : SourceKind::webdav;
        }
        // Removes the folder however the function ends. This counts for the server rows, whose
        // folder lies outside the temporary folder of the test object.
        const auto removeFolder = qScopeGuard([folder] { QDir(folder).removeRecursively(); });
        ZV_CHECKED(writeBook(folder, QStringLiteral("Lion"), 5, 40));
        // The servers may run as other users. The capital X gives the right to enter folders
        // without making plain files executable.
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rwX"), folder});

        const QString sourceName = QStringLiteral("书架 ") + kind;
        // Empty strings become "no value", so the local source is stored without a user or
        // password instead of with empty ones.
        zvtest::await(library()->addSource(sourceName, sourceKind, uri, user.isEmpty() ? std::nullopt : std::optional<QString>(user),
                                           password.isEmpty() ? std::nullopt : std::optional<QString>(password)));
        // Both conditions are needed: the list has to be finished, and it has to be the new
        // source's list with the book in it.
        QTRY_VERIFY_WITH_TIMEOUT(!library()->isLoading() && indexOfTitle(QStringLiteral("Lion")) >= 0, 30000);
        // The source just added is taken to be the current one; its id is kept to find the chip
        // now and the source again after the restart.
        const qint64 sourceId = library()->currentSource()->id;
        ZV_CHECKED(focusChip(sourceId));
        ZV_CHECKED(openTileByKeys(QStringLiteral("Lion")));
        ReaderPage *reader = waitForReader(QStringLiteral("/Lion.pdf"));
        QVERIFY(reader);
        QVERIFY(!reader->loadFailed());
        QCOMPARE(reader->currentPage(), 1);
        // The key below is pressed only once the audio runs, because the test wants to see the
        // audio follow the page.
        QTRY_VERIFY_WITH_TIMEOUT(reader->audioReady() && reader->player()->isPlaying(), 30000);
        QVERIFY(reader->recentTracker());
        // A page on (or a spread on a wide window): the audio follows to page 2 (8 s).
        press(Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(reader->currentPage(), 2, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(reader->player()->position() >= 8000, 15000);
        ZV_CHECKED(leaveScreen());
        // Left on page 2: the record is stored on leaving.
        {
            const std::shared_ptr<SqlDatabase> db = zvtest::await(DatabaseService::instance().db());
            RecentRepository repository(db);
            // Storing may still be under way when the page has closed, so the database is polled.
            // The size is tested first, as first() must not be called on an empty list.
            QTRY_VERIFY_WITH_TIMEOUT(zvtest::await(repository.list()).size() == 1
                                         && zvtest::await(repository.list()).first().lastPage == 2,
                                     10000);
        }

        ZV_CHECKED(restartApp());
        // At start the "recent" chip is selected and has the focus; the list shows the book.
        QCOMPARE(library()->currentSource()->kind(), SourceKind::recent);
        QTRY_COMPARE(library()->books().size(), qsizetype(1));
        const LibraryEntry entry = library()->books().first();
        QCOMPARE(entry.title, QStringLiteral("Lion"));
        // The label is built from the stored record: page 2 of 5. The tile below has to show the
        // same text as the list entry.
        QCOMPARE(entry.extra.value_or(QString()), QStringLiteral("第 2 / 5 页"));
        QTRY_VERIFY(!homePage()->tiles().isEmpty());
        QCOMPARE(homePage()->tiles().first()->extra(), QStringLiteral("第 2 / 5 页"));
        QTRY_COMPARE(zvtest::focused()->objectName(), QStringLiteral("SourceChip(最近阅读)"));
        // No chip is focused by the test here: the focus that the program sets at start must be
        // enough to reach the tile by keys.
        ZV_CHECKED(openTileByKeys(QStringLiteral("Lion")));
        reader = waitForReader(QStringLiteral("/Lion.pdf"));
        QVERIFY(reader);
        QVERIFY(!reader->loadFailed());
        // Compared without waiting: the reader has to be on the stored page by the time it has
        // loaded.
        QCOMPARE(reader->currentPage(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(reader->audioReady() && reader->player()->isPlaying(), 30000);
        // The audio is where it was left (page 2 starts at 8 s), and the page stays.
        QTRY_VERIFY(reader->player()->position() >= 8000);
        // Page 2 ends at 16000 ms, so together with the lower bound this pins the position inside
        // the page that was left.
        QVERIFY(reader->player()->position() < 16000);
        QCOMPARE(reader->currentPage(), 2);
        ZV_CHECKED(leaveScreen());
        for (const SourceEntity &s : library()->sources())
            if (s.id == sourceId)
                zvtest::await(library()->deleteSource(s));
    }

    void bookReadToTheEndStartsAgainAtPageOne()
    {
        ZV_CHECKED(startApp());
        clearRecents();
        // With continuous play off no other book takes over, so the reader stays where the audio
        // ended.
        setContinuousPlay(false);
        const QString folder = freshFolder(_local.path());
        // Three pages over three seconds, one second of audio each.
        ZV_CHECKED(writeBook(folder, QStringLiteral("Short"), 3, 3));
        zvtest::await(library()->addSource(QStringLiteral("短书"), SourceKind::localCustom, folder));
        QTRY_VERIFY(indexOfTitle(QStringLiteral("Short")) >= 0);
        ZV_CHECKED(focusChip(library()->currentSource()->id));
        ZV_CHECKED(openTileByKeys(QStringLiteral("Short")));
        ReaderPage *reader = waitForReader(QStringLiteral("/Short.pdf"));
        QVERIFY(reader);
        // The signal arrives with continuous play switched off as well, so here it marks that the
        // audio has run out.
        QSignalSpy searched(reader, &ReaderPage::nextBookSearched);
        QTRY_VERIFY_WITH_TIMEOUT(searched.count() == 1, 20000);
        // The page on screen stays the last one, while the record checked below has gone back to
        // page 1. The two are meant to differ.
        QCOMPARE(reader->currentPage(), 3);
        ZV_CHECKED(leaveScreen());
        ZV_CHECKED(showRecent());
        QTRY_COMPARE(library()->books().size(), qsizetype(1));
        QCOMPARE(library()->books().first().extra.value_or(QString()), QStringLiteral("第 1 / 3 页"));
    }

    void lessonResumesAtItsSentenceFromAnywhere()
    {
        ZV_CHECKED(startApp());
        clearRecents();
        const QString folder = freshFolder(_local.path());
        const QString audio = QDir(folder).filePath(QStringLiteral("Lesson.mp3"));
        const QString tone = zvtest::makeTone(audio, 12);
        QVERIFY2(tone.isEmpty(), qPrintable(tone));
        // Four sentences of two seconds with a second's pause between them, in a tone of 12
        // seconds. Indexes count from 0 and labels from 1: index 2 is the sentence from 6 to 8 s,
        // shown as the third.
        zvtest::writeAnalysisFiles(audio, {{0.0, 2.0}, {3.0, 5.0}, {6.0, 8.0}, {9.0, 11.0}}, {0.1, 0.5, 0.3});
        zvtest::await(library()->addSource(QStringLiteral("课文"), SourceKind::localCustom, folder));
        QTRY_VERIFY(indexOfTitle(QStringLiteral("Lesson")) >= 0);
        const qint64 sourceId = library()->currentSource()->id;
        ZV_CHECKED(focusChip(sourceId));
        ZV_CHECKED(openTileByKeys(QStringLiteral("Lesson")));
        AudioSentencePage *player = nullptr;
        // The assignment sits inside the polled condition, so the pointer is fetched again in each
        // round and is set once the right page is on top and loaded.
        QTRY_VERIFY_WITH_TIMEOUT((player = topPage<AudioSentencePage>()) && !player->isLoading(), 30000);
        QVERIFY(!player->hasError());
        // A first opening has nothing to resume; the later openings must report index 2 here.
        QVERIFY(!player->resumedSentence());
        // With the focus on the waveform the Right key steps by sentences, so two presses lead
        // from index 0 to index 2.
        player->focusNode(AudioSentencePage::Node::waveform)->setFocus(Qt::OtherFocusReason);
        press(Qt::Key_Right);
        press(Qt::Key_Right);
        QTRY_COMPARE(player->playback().currentSentenceIndex(), qint64(2));
        ZV_CHECKED(leaveScreen());

        // From its folder again: taken up at sentence 3 with a notice.
        ZV_CHECKED(openTileByKeys(QStringLiteral("Lesson")));
        QTRY_VERIFY_WITH_TIMEOUT((player = topPage<AudioSentencePage>()) && !player->isLoading(), 30000);
        QCOMPARE(player->resumedSentence(), std::optional<qint64>(2));
        QCOMPARE(player->playback().currentSentenceIndex(), qint64(2));
        ZV_CHECKED(leaveScreen());

        // After a restart, from the recent list: the record itself opens the player.
        ZV_CHECKED(restartApp());
        // The recent list is the selected source after a start, so its record appears without
        // selecting anything.
        QTRY_COMPARE(library()->books().size(), qsizetype(1));
        QCOMPARE(library()->books().first().extra.value_or(QString()), QStringLiteral("第 3 句"));
        ZV_CHECKED(focusChip(library()->sources().first().id));
        ZV_CHECKED(openTileByKeys(QStringLiteral("Lesson")));
        QTRY_VERIFY_WITH_TIMEOUT((player = topPage<AudioSentencePage>()) && !player->isLoading(), 30000);
        // A tile of the recent list hands the stored record itself to the route as its argument,
        // and the player must find its way from that alone.
        QVERIFY(nav()->currentRoute()->argument().metaType() == QMetaType::fromType<RecentEntity>());
        QCOMPARE(player->resumedSentence(), std::optional<qint64>(2));
        // Home goes to the first sentence.
        player->focusNode(AudioSentencePage::Node::waveform)->setFocus(Qt::OtherFocusReason);
        press(Qt::Key_Home);
        QTRY_COMPARE(player->playback().currentSentenceIndex(), qint64(0));
        ZV_CHECKED(leaveScreen());
        // The recent list is still selected, and its label has to follow the new place without the
        // list being chosen again.
        QTRY_COMPARE(library()->books().first().extra.value_or(QString()), QStringLiteral("第 1 句"));
    }

    void continuousPlay_data()
    {
        QTest::addColumn<bool>("setting");
        QTest::addColumn<QString>("book");
        QTest::addColumn<int>("key"); // 0: let the countdown run out
        QTest::addColumn<QString>("opens"); // the book that reads after the card; empty: none
        QTest::addColumn<bool>("bedtime"); // the sleep timer is set to the end of this book
        QTest::newRow("countdown") << true << "A Cat" << 0 << "B Dog" << false;
        // By name, the folder "B folder" and the lesson "Ba lesson" fall between "B Dog" and "C
        // Fox", so this row also proves that both are passed over.
        QTest::newRow("OK starts it now") << true << "B Dog" << int(Qt::Key_Return) << "C Fox" << false;
        QTest::newRow("Back stays") << true << "A Cat" << int(Qt::Key_Escape) << "" << false;
        QTest::newRow("the last book") << true << "C Fox" << 0 << "" << false;
        QTest::newRow("setting off") << false << "A Cat" << 0 << "" << false;
        QTest::newRow("sleep timer at the end of the book") << true << "A Cat" << 0 << "" << true;
    }
    void continuousPlay()
    {
        QFETCH(bool, setting);
        QFETCH(QString, book);
        QFETCH(int, key);
        QFETCH(QString, opens);
        QFETCH(bool, bedtime);
        ZV_CHECKED(startApp());
        setContinuousPlay(setting);
        // The rows share one folder, written by the first row that runs. It lies in the temporary
        // folder of the test object and goes away with it.
        static QString folder;
        if (folder.isEmpty()) {
            folder = freshFolder(_local.path());
            for (const QString &name : {QStringLiteral("A Cat"), QStringLiteral("B Dog"), QStringLiteral("C Fox")})
                ZV_CHECKED(writeBook(folder, name, 2, 2));
            // Neither a lesson nor a folder is a next book.
            QVERIFY(zvtest::makeTone(QDir(folder).filePath(QStringLiteral("Ba lesson.mp3")), 1).isEmpty());
            QDir(folder).mkpath(QStringLiteral("B folder"));
        }
        zvtest::await(library()->addSource(QStringLiteral("连播"), SourceKind::localCustom, folder));
        QTRY_VERIFY(indexOfTitle(QStringLiteral("C Fox")) >= 0);
        const SourceEntity source = *library()->currentSource();
        // The source is removed at the end of each row, early returns included, so the rows do not
        // pile up sources with the same books. The guard runs before cleanup(), while the services
        // it needs still exist.
        const auto dropSource = qScopeGuard([source] { zvtest::await(library()->deleteSource(source)); });
        ZV_CHECKED(focusChip(source.id));
        ZV_CHECKED(openTileByKeys(book));
        ReaderPage *reader = waitForReader(QLatin1Char('/') + book + QStringLiteral(".pdf"));
        QVERIFY(reader);
        if (bedtime) {
            QVERIFY(reader->playbackSession());
            // Set after the reader has opened, since the timer belongs to that reader's playback
            // session.
            reader->playbackSession()->sleepTimer().setChoice(SleepTimer::Choice::endOfBook);
        }
        QSignalSpy searched(reader, &ReaderPage::nextBookSearched);
        QTRY_VERIFY_WITH_TIMEOUT(searched.count() == 1, 20000);
        // A card is expected only when the setting is on, a book follows in the folder and the
        // timer does not end the session with this book.
        const bool announced = setting && book != QLatin1String("C Fox") && !bedtime;
        QCOMPARE(reader->nextBookCard() && reader->nextBookCard()->isVisible(), announced);
        if (announced) {
            const QString next = book == QLatin1String("A Cat") ? QStringLiteral("B Dog") : QStringLiteral("C Fox");
            QCOMPARE(reader->nextBookCard()->titleText(), QStringLiteral("下一本：") + next);
            QCOMPARE(reader->nextBookCard()->secondsLeft(), NextBookCard::countdownSeconds);
        }
        if (key)
            press(Qt::Key(key));
        if (opens.isEmpty()) {
            // Nothing else opens, even after the countdown's time; this book stays.
            QTest::qWait((NextBookCard::countdownSeconds + 1) * 1000);
            QCOMPARE(topPage<ReaderPage>(), reader);
            QVERIFY(!reader->nextBookCard() || !reader->nextBookCard()->isVisible());
        } else {
            // The time includes the opening of the next book. Return must get there in under 4 s,
            // before a five-second countdown could have run out; without a key at least 3.5 s must
            // pass, which allows for the moments the card was already counting.
            QElapsedTimer clock;
            clock.start();
            ReaderPage *nextReader = waitForReader(QLatin1Char('/') + opens + QStringLiteral(".pdf"));
            QVERIFY(nextReader);
            // OK does not wait for the countdown; without it the card counts its five seconds.
            if (key == Qt::Key_Return)
                QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
            else
                QVERIFY2(clock.elapsed() > 3500, qPrintable(QString::number(clock.elapsed())));
            // The next book has to begin playing on its own. The route count below would be 3 had
            // its reader been put on top of the old one.
            QTRY_VERIFY_WITH_TIMEOUT(nextReader->audioReady() && nextReader->player()->isPlaying(), 30000);
            // It took the place of the book before: Back leads to the library.
            QCOMPARE(nav()->routes().size(), 2);
        }
        ZV_CHECKED(leaveScreen());
    }

    void goneRecordsCanBeRemovedAndTheListCleared()
    {
        ZV_CHECKED(startApp());
        clearRecents();
        const QString folder = freshFolder(_local.path());
        ZV_CHECKED(writeBook(folder, QStringLiteral("Gone"), 2, 2));
        ZV_CHECKED(writeBook(folder, QStringLiteral("Kept"), 2, 2));
        zvtest::await(library()->addSource(QStringLiteral("会删"), SourceKind::localCustom, folder));
        QTRY_VERIFY(indexOfTitle(QStringLiteral("Kept")) >= 0);
        const SourceEntity source = *library()->currentSource();
        // "Kept" is opened last, so it is the newer record and must stand first in the recent
        // list. The chip is focused again for each book, so that the way to the tile starts from
        // the same point.
        for (const QString &name : {QStringLiteral("Gone"), QStringLiteral("Kept")}) {
            ZV_CHECKED(focusChip(source.id));
            ZV_CHECKED(openTileByKeys(name));
            QVERIFY(waitForReader(QLatin1Char('/') + name + QStringLiteral(".pdf")));
            ZV_CHECKED(leaveScreen());
        }
        QVERIFY(QFile::remove(QDir(folder).filePath(QStringLiteral("Gone.pdf"))));

        // The file is gone: a clear message, and the record can be removed.
        ZV_CHECKED(showRecent());
        // Both records are listed although one file is gone; the loss shows only when the tile is
        // opened.
        QTRY_COMPARE(library()->books().size(), qsizetype(2));
        QCOMPARE(library()->books().first().title, QStringLiteral("Kept"));
        ZV_CHECKED(openTileByKeys(QStringLiteral("Gone")));
        QTRY_VERIFY(homePage()->recentDialog() && homePage()->recentDialog()->isVisible());
        QVERIFY2(homePage()->recentDialog()->text().contains(QStringLiteral("找不到「Gone」")),
                 qPrintable(homePage()->recentDialog()->text()));
        // The message must come in place of the reader: no route may have been added.
        QCOMPARE(nav()->routes().size(), 1);
        auto *remove = homePage()->recentDialog()->findChild<QPushButton *>(QStringLiteral("zvRecentGoneConfirm"));
        auto *keep = homePage()->recentDialog()->findChild<QPushButton *>(QStringLiteral("zvRecentGoneCancel"));
        QCOMPARE(remove->text(), QStringLiteral("从列表中移除"));
        // The remote starts on "取消"; the arrows lead to the removal.
        QTRY_COMPARE(zvtest::focused(), static_cast<QWidget *>(keep));
        // The platform's style decides the order of the buttons in a message box, so the arrow key
        // is chosen from their positions on the screen.
        press(remove->mapToGlobal(QPoint(0, 0)).x() > keep->mapToGlobal(QPoint(0, 0)).x() ? Qt::Key_Right : Qt::Key_Left);
        QCOMPARE(zvtest::focused(), static_cast<QWidget *>(remove));
        press(Qt::Key_Return);
        QTRY_COMPARE(library()->books().size(), qsizetype(1));
        QCOMPARE(library()->books().first().title, QStringLiteral("Kept"));

        // The source is gone: the same, with its own message; "取消" keeps the record.
        zvtest::await(library()->deleteSource(source));
        // Deleting the source leaves its record in the list, now with nothing behind it.
        ZV_CHECKED(showRecent());
        QTRY_COMPARE(library()->books().size(), qsizetype(1));
        ZV_CHECKED(openTileByKeys(QStringLiteral("Kept")));
        QTRY_VERIFY(homePage()->recentDialog() && homePage()->recentDialog()->isVisible());
        QVERIFY(homePage()->recentDialog()->text().contains(QStringLiteral("书库源已被删除")));
        QTRY_COMPARE(zvtest::focused(),
                     static_cast<QWidget *>(homePage()->recentDialog()->findChild<QPushButton *>(QStringLiteral("zvRecentGoneCancel"))));
        // The focus is on "取消", so Return closes the dialog and the count below must stay at one.
        press(Qt::Key_Return);
        QTRY_VERIFY(!homePage()->recentDialog() || !homePage()->recentDialog()->isVisible());
        QCOMPARE(library()->books().size(), qsizetype(1));

        // OK on the selected "recent" chip offers to clear the list.
        SourceChip *recentChip = homePage()->sourceBar()->chips().first();
        QVERIFY(recentChip->isRecent());
        ZV_CHECKED(focusChip(recentChip->source().id));
        press(Qt::Key_Return);
        SourceActionSheet *sheet = nullptr;
        // The sheet appears as a modal window some time after the key, so it is looked for until
        // it is the active one.
        QTRY_VERIFY((sheet = qobject_cast<SourceActionSheet *>(QApplication::activeModalWidget())));
        QVERIFY(sheet->clearButton());
        // The recent list can be cleared but neither edited nor deleted, so those two buttons must
        // not exist.
        QVERIFY(!sheet->editButton() && !sheet->deleteButton());
        // (The sheet's keys are those of every source's sheet, tested with the source bar.)
        sheet->clearButton()->click();
        QTRY_VERIFY(library()->books().isEmpty());
        QDir(folder).removeRecursively();
    }
};

// The class with Q_OBJECT is defined in this .cpp, so the moc output has to be included at its
// end.
ZV_TEST_MAIN(TestRecentReading)
#include "test_recent_reading.moc"
