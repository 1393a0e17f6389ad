/*
 * Tests the library's home page from the outside: key presses go to the focused widget, and the
 * results are read back from the page, its controller, the navigator and the disk. The init slot
 * writes a small folder tree, starts the application and fetches the objects under test; cleanup
 * closes leftover dialogs, empties the source list, shuts the application down and deletes the
 * database. That order matters: the tree must exist before the root is listed, and the controller
 * must be idle before its services go. The helper methods move the page to a known state by
 * waiting on the controller first and the grid second, and the test slots build on that state.
 */
#include "support/test_support.h"

#include "app.h"
#include "app_services.h"
#include "controllers/library_controller.h"
#include "core/reader_page_args.h"
#include "core/route_names.h"
#include "data/services/database_service.h"
#include "data/services/library_repository.h"
#include "pages/library_home_page.h"
#include "platform/window_manager.h"
#include "widgets/book_grid_item.h"
#include "widgets/directional_focus.h"
#include "widgets/navigator.h"
#include "widgets/path_bar.h"
#include "widgets/sort_menu_button.h"
#include "widgets/source_dialogs.h"
#include "widgets/source_selector_bar.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUrl>
#include <QWheelEvent>

namespace {

// Thirty seconds, for waits that depend on a listing, on the controller's start or on a source
// being added; the plain QTRY checks keep Qt's default of five seconds.
constexpr int kListingTimeoutMs = 30000;

using zvtest::focused;
using zvtest::press;
using zvtest::typeText;

// A key held down: the first press and then the keyboard's repeats, sent to the focus as it is
// at each moment, with the event loop running in between.
void holdKey(Qt::Key key, Qt::KeyboardModifiers modifiers, int repeats)
{
    // The bound is inclusive, so repeats = 4 sends five presses: one real press, then four flagged
    // as auto-repeat.
    for (int i = 0; i <= repeats; ++i) {
        QWidget *target = focused();
        QVERIFY2(target, "no widget has the focus");
        QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), i > 0);
        QApplication::sendEvent(target, &event);
        // Gives a focus change or a page change caused by this press time to happen, so that the
        // next repeat reaches the new focus owner as a real keyboard's would.
        QTest::qWait(20);
    }
    // The last press may have left nothing focused; then there is no widget to release the key on.
    if (QWidget *target = focused()) {
        QKeyEvent release(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(target, &release);
    }
}

// Writes a one-page PDF with the text in its centre. The page measures 600 x 800 points, the same
// 0.75 ratio as a tile. The painter is declared after the writer and so is destroyed first, which
// ends the drawing before the writer closes the document.
void writePdf(const QString &path, const QString &text)
{
    // QPdfWriter creates the file but not its folders, so the parent path has to exist first.
    QDir().mkpath(QFileInfo(path).path());
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QSizeF(600, 800), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    painter.setFont(QFont(QStringLiteral("Roboto"), 40));
    painter.drawText(QRect(0, 0, writer.width(), writer.height()), Qt::AlignCenter, text);
}

// Creates or overwrites a file together with its parent folders. A failed open ends only this
// helper, because QVERIFY returns from the function it stands in.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Keeps the grid's order, so comparing the result checks the sorting as well as the contents, and
// an index in it is also a tile index.
QStringList tileTitles(const QList<BookGridItem *> &tiles)
{
    QStringList out;
    for (const BookGridItem *tile : tiles)
        out << tile->title();
    return out;
}

// The folder that the "本地书库" source shows as its path "/". The tests write to and delete from it
// directly on disk.
QString libraryRoot()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(QStringLiteral("Zorvia"));
}

// Gives nullptr both when no modal widget is open and when the active one is of another type, so
// the tests poll it for a dialog's opening as well as for its closing.
template <class T>
T *modal()
{
    return qobject_cast<T *>(QApplication::activeModalWidget());
}

} // namespace

// Qt Test runs init and cleanup around every test function and every data row, so no row sees the
// folders, sources or widgets of the one before. The raw pointers are set in init, nulled in
// cleanup and never deleted here; only the services are held by shared ownership.
class TestLibraryHomePage : public QObject {
    Q_OBJECT

    LibraryHomePage *_home = nullptr;
    // Comes from _services and is still used in cleanup after the quit test has closed the window,
    // so it may only be used while _services is held.
    LibraryController *_library = nullptr;
    Navigator *_navigator = nullptr;
    std::shared_ptr<AppServices> _services;

    // An empty string stands for no current source, so the polling checks can call this while the
    // selection is changing.
    QString currentName() const
    {
        return _library->currentSource() ? _library->currentSource()->name : QString();
    }

    // Returns the first chip whose source has this display name, or nullptr. The delete test
    // relies on the nullptr; callers that go straight on to focusNode() need the chip to exist
    // already.
    SourceChip *chipNamed(const QString &name) const
    {
        for (SourceChip *chip : _home->sourceBar()->chips())
            if (chip->source().name == name)
                return chip;
        return nullptr;
    }

    // Closing a dialog hands the activation back to the main window: the window manager's job,
    // which the offscreen platform of the tests leaves undone.
    void reactivateMainWindow()
    {
        QWidget *window = WindowManager::instance().window();
        QVERIFY(window);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
    }

    // Returns -1 when the focus is outside the grid, for example on a chip, the sort button or the
    // footer.
    int focusedTileIndex() const
    {
        for (int i = 0; i < _home->tiles().size(); ++i)
            if (_home->gridFocusNode(i) == focused())
                return i;
        return -1;
    }

    // Returns -1 for an unknown title, which focusTileTitled turns into a failure that names the
    // title.
    int tileIndexOf(const QString &title) const
    {
        return int(tileTitles(_home->tiles()).indexOf(title));
    }

    // The listing has ended at this path and the grid shows it.
    void waitForListing(const QString &path)
    {
        // Both conditions are needed: the controller can be idle because the listing has not begun
        // yet, and the path alone does not tell that the entries have arrived.
        QTRY_VERIFY_WITH_TIMEOUT(!_library->isLoading() && _library->currentPath() == path, kListingTimeoutMs);
        // The tiles are polled against the controller's books, since the grid may be rebuilt a
        // moment after the listing ends. The checks after this are immediate because they describe
        // the settled page.
        QTRY_COMPARE(_home->tiles().size(), _library->books().size());
        QCOMPARE(_home->pathBar()->path(), path);
        QCOMPARE(_home->loadingIndicator()->isVisible(), false);
    }

    // From the start: Right onto "本地书库", OK selects it.
    void selectLocalLibrary()
    {
        // Waits for the start-up focus, because the single Right below only lands on the local
        // library when it starts from the chip to its left.
        QTRY_COMPARE(focused(), chipNamed(QStringLiteral("最近阅读"))->focusNode());
        press(Qt::Key_Right);
        QCOMPARE(focused(), chipNamed(QStringLiteral("本地书库"))->focusNode());
        // OK selects a chip that is not current, but on the selected chip it opens the action
        // sheet. This helper therefore works once, from the start state.
        press(Qt::Key_Return);
        QTRY_COMPARE(currentName(), QStringLiteral("本地书库"));
        waitForListing(QStringLiteral("/"));
    }

    // Sets the focus directly instead of walking there with the arrows, so a test can begin at any
    // tile. It does not count as an arrow move, so a test that needs the view scrolled has to ask
    // for that itself.
    void focusTile(int index)
    {
        QVERIFY2(index >= 0 && index < _home->tiles().size(), qPrintable(QString::number(index)));
        _home->gridFocusNode(index)->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(focused(), _home->gridFocusNode(index));
    }

    void focusTileTitled(const QString &title)
    {
        const int index = tileIndexOf(title);
        QVERIFY2(index >= 0, qPrintable(title));
        focusTile(index);
    }

    // OK on the add button opens the dialog on the type choice; OK opens the list, the arrows
    // walk to the type, OK takes it.
    void addSourceThroughDialog(const QString &type, const QString &name, const QString &uri,
                                const QString &user, const QString &password)
    {
        // Serves only types that need a login, since it expects the credential rows to appear and
        // fills them in. The path through the form is fixed: type, name, address, user, password,
        // confirm, with OK moving on from each field to the next.
        QWidget *node = _home->sourceBar()->addFocusNode();
        node->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(focused(), node);
        press(Qt::Key_Return);
        QTRY_VERIFY(modal<AddSourceDialog>() != nullptr);
        AddSourceDialog *dialog = modal<AddSourceDialog>();
        QTRY_COMPARE(focused(), static_cast<QWidget *>(dialog->typeField()));

        QComboBox *combo = dialog->typeField();
        // The row is found by the kind stored with it, not by its label, so renaming or reordering
        // the types does not break the walk below.
        const int target = combo->findData(int(sourceKindOf(type)));
        QVERIFY2(target >= 0, qPrintable(type));
        press(Qt::Key_Return);
        QTRY_VERIFY(combo->view()->isVisible());
        // Starts at the row the open list highlights and steps down or up to the target; at most
        // one of the two loops does anything. From row 0 to row 2, for example, it sends Down
        // twice. The keys go to the list itself, which takes the input while it is open.
        for (int i = combo->view()->currentIndex().row(); i < target; ++i)
            QTest::keyClick(combo->view(), Qt::Key_Down);
        for (int i = combo->view()->currentIndex().row(); i > target; --i)
            QTest::keyClick(combo->view(), Qt::Key_Up);
        QTest::keyClick(combo->view(), Qt::Key_Return);
        QTRY_COMPARE(focused(), static_cast<QWidget *>(dialog->nameField()));
        // Without the credential rows, the OK presses below would run past the address and type
        // the user name into the wrong place.
        QVERIFY(dialog->credentialsShown());

        typeText(name);
        press(Qt::Key_Return);
        typeText(uri);
        press(Qt::Key_Return);
        // Checked halfway so that a wrong field order fails here, and not later as a puzzling
        // login error.
        QCOMPARE(focused(), static_cast<QWidget *>(dialog->usernameField()));
        typeText(user);
        press(Qt::Key_Return);
        typeText(password);
        press(Qt::Key_Return);
        QCOMPARE(focused(), static_cast<QWidget *>(dialog->confirmButton()));
        press(Qt::Key_Return);
        // The dialog has to close after a wrong password too, since the failing rows of the remote
        // test come through here and look for the error on the page.
        QTRY_VERIFY_WITH_TIMEOUT(modal<AddSourceDialog>() == nullptr, kListingTimeoutMs);
        ZV_CHECKED(reactivateMainWindow());
    }

    // Deletes the whole root and builds it anew, so nothing a previous test added or removed stays
    // behind. The root gets three folders and seven files, and the files form four entries because
    // those with the same base name belong together: that makes seven tiles.
    static void makeLibrary()
    {
        const QDir root(libraryRoot());
        QDir(root).removeRecursively();
        QVERIFY(QDir().mkpath(root.path()));
        writePdf(root.filePath(QStringLiteral("Animals/Cat.pdf")), QStringLiteral("Cat"));
        writePdf(root.filePath(QStringLiteral("Kids/Kid Book.pdf")), QStringLiteral("Kid"));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("Kids/Deep"))));
        // Folders are listed before books, so "Deep" is tile 0 of "Kids". A held key that went on
        // acting after entering "Kids" would end up in here.
        writePdf(root.filePath(QStringLiteral("Kids/Deep/深层 绘本.pdf")), QStringLiteral("Deep"));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("Zoo/Deep"))));
        writePdf(root.filePath(QStringLiteral("Zoo/Deep/Bird.pdf")), QStringLiteral("Bird"));
        writePdf(root.filePath(QStringLiteral("Zoo/Lion.pdf")), QStringLiteral("Lion"));
        writePdf(root.filePath(QStringLiteral("Little Cat.pdf")), QStringLiteral("Little Cat"));
        // The media files hold only zero bytes. The labels and routes the tests expect come out
        // all the same, so they cannot depend on playable content.
        writeFile(root.filePath(QStringLiteral("Little Cat.mp3")), QByteArray(256, '\0'));
        writeFile(root.filePath(QStringLiteral("Little Cat.sync.json")), "{}");
        writeFile(root.filePath(QStringLiteral("Song.mp3")), QByteArray(256, '\0'));
        writeFile(root.filePath(QStringLiteral("Story.m4a")), QByteArray(256, '\0'));
        writeFile(root.filePath(QStringLiteral("Story.sync.json")), "{}");
        writeFile(root.filePath(QStringLiteral("clip.mp4")), QByteArray(256, '\0'));
    }

private slots:
    // Runs once before all tests. Adding and deleting sources touches the keyring, so the run has
    // to have one prepared for it.
    void initTestCase()
    {
        ZV_REQUIRE_ENV(keyring, "ZV_TEST_KEYRING");
    }

    // Brings every test to the same point: fresh files, a running application, a visible window,
    // and an initialized controller with no key pressed yet.
    void init()
    {
        // Comes before the start so that whatever the application lists, it finds the finished
        // tree.
        ZV_CHECKED(makeLibrary());
        QVERIFY(zvtest::await(ZorviaApp::startUp()));
        QWidget *window = WindowManager::instance().window();
        QVERIFY(window);
        QTRY_VERIFY(window->isVisible());
        ZorviaApp *app = window->findChild<ZorviaApp *>();
        QVERIFY(app);
        _navigator = app->navigator();
        // Takes the page from the current route, which also proves that the application opens on
        // the library home page; with another page the cast gives nullptr and the test stops.
        _home = qobject_cast<LibraryHomePage *>(_navigator->currentRoute()->page());
        QVERIFY(_home);
        // Kept past the window, which the quit test closes.
        _services = app->sharedServices();
        _library = _services->createdLibraryController();
        QVERIFY(_library);
        // The tests look up chips by name and use them without a null check, so the sources have
        // to be loaded before a test body runs.
        QTRY_VERIFY_WITH_TIMEOUT(_library->isInitialized(), kListingTimeoutMs);
    }

    // Also runs after a failed test or a failed init, so it assumes neither a tidy screen nor a
    // set controller pointer.
    void cleanup()
    {
        // A loop, because closing one dialog may uncover another beneath it. Events are processed
        // in between so that each close takes effect before the next look.
        while (QWidget *open = QApplication::activeModalWidget()) {
            open->close();
            QCoreApplication::processEvents();
        }
        if (_library) {
            // No listing may outlive the model; stored passwords leave the keyring with their
            // sources, so the next test's fresh database cannot meet them under a reused id.
            QTRY_VERIFY_WITH_TIMEOUT(!_library->isLoading(), kListingTimeoutMs);
            const std::shared_ptr<LibraryRepository> repository = _services->repository();
            for (const SourceEntity &source : zvtest::await(repository->getSources()))
                zvtest::await(repository->deleteSource(source.id));
        }
        // Cleared before the shutdown, which takes the page and the navigator with it, so no stale
        // pointer reaches the next init.
        _home = nullptr;
        _library = nullptr;
        _navigator = nullptr;
        ZorviaApp::shutDownForTests();
        QCoreApplication::processEvents();
        // Released after the shutdown and before the database file is removed, so the test itself
        // no longer keeps the services alive when the file goes.
        _services.reset();
        QFile::remove(QDir(DatabaseService::databaseFolder()).filePath(DatabaseService::databaseFileName()));
    }

    // Walks the page from its untouched start state, through selecting the local library, to
    // deleting that source by keys alone.
    void startsOnRecentAndSelectsTheLocalLibraryWithTheRemote()
    {
        // The header: the name, three reserved buttons that take the focus, the clock.
        QCOMPARE(_home->findChild<QLabel *>(QStringLiteral("zvHomeTitle"))->text(), QStringLiteral("Pelloro"));
        QCOMPARE(_home->findChild<QLabel *>(QStringLiteral("zvHomeSubTitle"))->text(), QStringLiteral("Zorvia"));
        QStringList tooltips;
        for (QWidget *button : _home->headerButtons()) {
            tooltips << button->toolTip();
            QVERIFY(button->focusPolicy() & Qt::TabFocus);
        }
        QCOMPARE(tooltips, (QStringList{"预留功能1", "预留功能2", "设置"}));
        // Accepts 00:00 to 23:59 with two digits on both sides, since the real time during the run
        // is unknown; the fixed times below check the exact format.
        QVERIFY(QRegularExpression(QStringLiteral("^([01]\\d|2[0-3]):[0-5]\\d$")).match(_home->clockText()).hasMatch());
        QCOMPARE(LibraryHomePage::formatClock(QTime(7, 5)), QStringLiteral("07:05"));
        // The seconds are cut off, not rounded: 23:59:59 stays 23:59 and does not become 00:00.
        QCOMPARE(LibraryHomePage::formatClock(QTime(23, 59, 59)), QStringLiteral("23:59"));

        // No key pressed yet: the "recent" chip has the focus, its listing is empty.
        QTRY_COMPARE(focused(), chipNamed(QStringLiteral("最近阅读"))->focusNode());
        QCOMPARE(_home->tiles().size(), 0);
        QCOMPARE(_home->pathBar()->path(), QStringLiteral("/"));
        QVERIFY(!_home->pathBar()->goUpButton());
        QCOMPARE(_home->sortButton()->faceText(), QStringLiteral("名称"));

        ZV_CHECKED(selectLocalLibrary());
        // Folders come first, then the entries by name regardless of case: a comparison by
        // character code would put the lower-case "clip" after "Story".
        QCOMPARE(tileTitles(_home->tiles()),
                 (QStringList{"Animals", "Kids", "Zoo", "clip", "Little Cat", "Song", "Story"}));
        QCOMPARE(_home->tiles().at(0)->isDir(), true);
        // Index 4 is "Little Cat", whose PDF, MP3 and sync file share one tile.
        QCOMPARE(_home->tiles().at(4)->extra(), QStringLiteral("PDF + MP3 + Sync"));
        // Selecting keeps the focus on the chip, now blue.
        QTRY_COMPARE(focused(), chipNamed(QStringLiteral("本地书库"))->focusNode());
        QVERIFY(chipNamed(QStringLiteral("本地书库"))->isSelected());
        // Every tile is 0.75 as wide as high, five to a row.
        const BookGridItem *first = _home->tiles().at(0);
        // One pixel of tolerance covers rounding: a tile 200 high should be 150 wide, and 149 to
        // 151 pass.
        QVERIFY(qAbs(first->width() - qRound(first->height() * BookGridItem::aspectRatio)) <= 1);
        for (int i = 1; i < 5; ++i) {
            QCOMPARE(_home->tiles().at(i)->y(), first->y());
            QVERIFY(_home->tiles().at(i)->x() > _home->tiles().at(i - 1)->x());
        }
        // With seven tiles in rows of five, index 5 is the first of the second row: below tile 0
        // and at the same left edge.
        QVERIFY(_home->tiles().at(5)->y() >= first->y() + first->height());
        QCOMPARE(_home->tiles().at(5)->x(), first->x());

        // OK on the selected chip opens the sheet; "删除" deletes the source at once.
        press(Qt::Key_Return);
        QTRY_VERIFY(modal<SourceActionSheet>() != nullptr);
        QCOMPARE(modal<SourceActionSheet>()->editButton()->text(), QStringLiteral("修改"));
        QCOMPARE(modal<SourceActionSheet>()->deleteButton()->text(), QStringLiteral("删除"));
        QTRY_COMPARE(focused(), static_cast<QWidget *>(modal<SourceActionSheet>()->editButton()));
        press(Qt::Key_Down);
        QCOMPARE(focused(), static_cast<QWidget *>(modal<SourceActionSheet>()->deleteButton()));
        press(Qt::Key_Return);
        // The chip vanishes with no further question, and the selection falls back to the "recent"
        // source with its empty listing.
        QTRY_VERIFY(!chipNamed(QStringLiteral("本地书库")));
        QTRY_COMPARE(currentName(), QStringLiteral("最近阅读"));
        waitForListing(QStringLiteral("/"));
        QCOMPARE(_home->tiles().size(), 0);
        QStringList names;
        for (const SourceEntity &s : _library->sources())
            names << s.name;
        // The other two sources must survive, in their order.
        QCOMPARE(names, (QStringList{"最近阅读", "WebDAV书库"}));
    }

    // "Zoo" stands at index 2 after "Animals" and "Kids". Once everything else is gone the parent
    // has a single tile, and the remembered 2 is limited to 0.
    void backGoesUpAndFocusesTheFolderLeft_data()
    {
        QTest::addColumn<bool>("byGoUpButton");
        QTest::addColumn<bool>("parentShrinks");
        QTest::addColumn<int>("expectedIndex");
        QTest::newRow("Back key") << false << false << 2;
        QTest::newRow("go-up button") << true << false << 2;
        // The parent lost its other entries meanwhile: clamped to its last tile.
        QTest::newRow("Back key, parent shrank") << false << true << 0;
    }
    void backGoesUpAndFocusesTheFolderLeft()
    {
        QFETCH(bool, byGoUpButton);
        QFETCH(bool, parentShrinks);
        QFETCH(int, expectedIndex);
        ZV_CHECKED(selectLocalLibrary());
        ZV_CHECKED(focusTileTitled(QStringLiteral("Zoo")));
        QCOMPARE(tileIndexOf(QStringLiteral("Zoo")), 2);

        press(Qt::Key_Return);
        waitForListing(QStringLiteral("/Zoo"));
        QCOMPARE(tileTitles(_home->tiles()), (QStringList{"Deep", "Lion"}));
        QTRY_COMPARE(focused(), _home->gridFocusNode(0));
        QVERIFY(_home->pathBar()->goUpButton());

        // The entries disappear while the page is inside "/Zoo". The way up must therefore read
        // the folder again: an old listing would still have "Animals" at index 0 and fail the
        // title check below.
        if (parentShrinks) {
            const QDir root(libraryRoot());
            for (const QString &name : root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
                if (name != QLatin1String("Zoo"))
                    QVERIFY(QFileInfo(root.filePath(name)).isDir() ? QDir(root.filePath(name)).removeRecursively()
                                                                    : QFile::remove(root.filePath(name)));
        }
        if (byGoUpButton) {
            _home->pathBar()->goUpButton()->setFocus(Qt::OtherFocusReason);
            QTRY_COMPARE(focused(), static_cast<QWidget *>(_home->pathBar()->goUpButton()));
            press(Qt::Key_Return);
        } else {
            // Escape stands for the remote's Back key.
            press(Qt::Key_Escape);
        }
        waitForListing(QStringLiteral("/"));
        QTRY_COMPARE(focused(), _home->gridFocusNode(expectedIndex));
        QCOMPARE(_home->tiles().at(expectedIndex)->title(), QStringLiteral("Zoo"));
        // Going up never asks to quit; the root has no go-up button.
        QVERIFY(!_home->quitDialog());
        QTRY_VERIFY(!_home->pathBar()->goUpButton());
        // Folders are shown inside the one home page, so entering and leaving them pushes no
        // route.
        QCOMPARE(_navigator->routes().size(), 1);
    }

    // The focus is put on "Kids" and not left on the chip, so the test can tell a restored focus
    // from the page's default one.
    void backAtTheRootAsksBeforeQuitting()
    {
        ZV_CHECKED(selectLocalLibrary());
        ZV_CHECKED(focusTileTitled(QStringLiteral("Kids")));
        const QStringList before = tileTitles(_home->tiles());

        // "取消" and dismissing both keep everything as it was.
        for (Qt::Key answer : {Qt::Key_Return, Qt::Key_Escape}) {
            press(Qt::Key_Escape);
            QTRY_VERIFY(modal<QMessageBox>() != nullptr);
            QMessageBox *box = modal<QMessageBox>();
            QCOMPARE(box->windowTitle(), QStringLiteral("退出程序"));
            QCOMPARE(box->text(), QStringLiteral("确定要退出Pelloro Zorvia 吗？"));
            QStringList buttons;
            for (QAbstractButton *b : box->buttons())
                buttons << b->text();
            // Sorted because a message box orders its buttons by the platform's convention, which
            // the test must not depend on.
            buttons.sort();
            QCOMPARE(buttons, (QStringList{"取消", "退出"}));
            QTRY_COMPARE(focused()->property("text").toString(), QStringLiteral("取消"));
            press(answer);
            QTRY_VERIFY(modal<QMessageBox>() == nullptr);
            ZV_CHECKED(reactivateMainWindow());
            QTRY_COMPARE(focused(), _home->gridFocusNode(tileIndexOf(QStringLiteral("Kids"))));
            QVERIFY(WindowManager::instance().window()->isVisible());
            QCOMPARE(currentName(), QStringLiteral("本地书库"));
            QCOMPARE(_library->currentPath(), QStringLiteral("/"));
            QCOMPARE(tileTitles(_home->tiles()), before);
            QCOMPARE(_navigator->routes().size(), 1);
        }

        // The arrows move to "退出", OK closes the application's window.
        press(Qt::Key_Escape);
        QTRY_VERIFY(modal<QMessageBox>() != nullptr);
        QMessageBox *box = modal<QMessageBox>();
        QAbstractButton *quit = nullptr;
        QAbstractButton *cancel = nullptr;
        // The conditional picks which pointer is assigned: the button labelled "退出" goes to quit,
        // the other one to cancel. This needs exactly two buttons, which the loop above has
        // checked.
        for (QAbstractButton *b : box->buttons())
            (b->text() == QStringLiteral("退出") ? quit : cancel) = b;
        QTRY_COMPARE(focused(), static_cast<QWidget *>(cancel));
        // Which button is on the left depends on the platform, so the arrow is chosen from their
        // positions on the screen.
        press(quit->mapToGlobal(QPoint(0, 0)).x() > cancel->mapToGlobal(QPoint(0, 0)).x() ? Qt::Key_Right : Qt::Key_Left);
        QCOMPARE(focused(), static_cast<QWidget *>(quit));
        press(Qt::Key_Return);
        // Either outcome counts as closed: the window is gone altogether, or it still exists but
        // is no longer visible.
        QTRY_VERIFY(!WindowManager::instance().window() || !WindowManager::instance().window()->isVisible());
    }

    // Each row pairs a different OK key with a different kind of entry. The sync file makes the
    // difference for audio: "Song" without one opens the audio screen, "Story" with one opens the
    // reader. For the merged "Little Cat" entry the path is that of the PDF.
    void okKeysOpenTheRouteOfTheLabel_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("path");
        QTest::newRow("book, Enter") << "Little Cat" << int(Qt::Key_Return) << 0 << "/reader" << "/Little Cat.pdf";
        QTest::newRow("MP3, Space") << "Song" << int(Qt::Key_Space) << 0 << "/audio_sentence" << "/Song.mp3";
        QTest::newRow("M4A + Sync, Numpad Enter") << "Story" << int(Qt::Key_Enter) << int(Qt::KeypadModifier)
                                                  << "/reader" << "/Story.m4a";
        QTest::newRow("Video, Select") << "clip" << int(Qt::Key_Select) << 0 << "/video_sentence" << "/clip.mp4";
    }
    void okKeysOpenTheRouteOfTheLabel()
    {
        QFETCH(QString, title);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, route);
        QFETCH(QString, path);
        ZV_CHECKED(selectLocalLibrary());
        ZV_CHECKED(focusTileTitled(title));
        QWidget *tileNode = focused();
        // The screens pushed; the sentence player may push its analysis screen over itself
        // (a full-screen dialog), which is its own business.
        QList<QPointer<PageRoute>> screens;
        // Serves as the context of the connection. It is declared after the list and so destroyed
        // before it, which ends the connection before the captured list goes away.
        QObject pushWatch;
        connect(_navigator, &Navigator::routePushed, &pushWatch, [&screens](PageRoute *r) {
            if (!r->isFullscreenDialog())
                screens << r;
        });

        // Held down: the repeats that follow the first press open nothing more.
        ZV_CHECKED(holdKey(Qt::Key(key), Qt::KeyboardModifiers(modifiers), 4));
        QTRY_COMPARE(screens.size(), 1);
        for (int i = 0; i < 3; ++i) {
            // Sent straight to the tile although the focus may have moved on, to cover repeats
            // that still arrive at the widget where the press began.
            QKeyEvent repeat(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), QString(), true);
            QApplication::sendEvent(tileNode, &repeat);
        }
        // Leaves time for a second screen to appear; without the pause the count could be taken
        // too early to notice it.
        QTest::qWait(50);
        QCOMPARE(screens.size(), 1);
        PageRoute *top = screens.first();
        // The list holds guarded pointers, so a route that has already been destroyed shows up
        // here as null.
        QVERIFY(top);
        QCOMPARE(top->name(), route);
        if (route == AppRoutes::videoSentence) {
            const LibraryEntry entry = top->argument().value<LibraryEntry>();
            QCOMPARE(entry.title, title);
            QCOMPARE(entry.path, path);
            QCOMPARE(entry.extra, std::optional<QString>(QStringLiteral("Video")));
        } else {
            // Checked first because value() returns a default-built object when the type does not
            // fit, and the failure would then look like wrong fields.
            QVERIFY(top->argument().canConvert<ReaderPageArgs>());
            const ReaderPageArgs args = top->argument().value<ReaderPageArgs>();
            QCOMPARE(args.source.id, _library->currentSource()->id);
            QCOMPARE(args.source.type, QStringLiteral("local"));
            QCOMPARE(args.path, path);
            QCOMPARE(args.title, std::optional<QString>(title));
        }

        // Closing the screen (and whatever it opened) gives the focus back to the tile.
        while (_navigator->routes().size() > 1)
            _navigator->pop();
        QTRY_COMPARE(focused(), tileNode);
        QCOMPARE(_navigator->routes().size(), 1);
    }

    // Checks that one long press goes down one level only, although the first tile of the new
    // folder is a folder as well.
    void aHeldKeyOnAFolderEntersItOnce()
    {
        ZV_CHECKED(selectLocalLibrary());
        ZV_CHECKED(focusTileTitled(QStringLiteral("Kids")));
        // The repeats reach tile 0 of the new folder ("Deep") once it has the focus.
        ZV_CHECKED(holdKey(Qt::Key_Space, Qt::NoModifier, 6));
        waitForListing(QStringLiteral("/Kids"));
        QTRY_COMPARE(focused(), _home->gridFocusNode(0));
        QTest::qWait(50);
        QCOMPARE(_library->currentPath(), QStringLiteral("/Kids"));
        QCOMPARE(tileTitles(_home->tiles()), (QStringList{"Deep", "Kid Book"}));
    }

    // Scrolls a long folder to the bottom and back up, comparing the scroll position after each
    // step up with the position worked out from the tile.
    void movingUpLeavesRoomAboveAndDownReachesTheFooter()
    {
        // Added after the start but before the root is first shown, so the listing picks it up.
        // Its 32 books fill six rows of five and a seventh of two.
        const QDir many(QDir(libraryRoot()).filePath(QStringLiteral("Many")));
        QVERIFY(QDir().mkpath(many.path()));
        for (int i = 0; i < 32; ++i)
            writePdf(many.filePath(QStringLiteral("绘本 %1.pdf").arg(i, 2, 10, QLatin1Char('0'))), QString::number(i));
        ZV_CHECKED(selectLocalLibrary());
        ZV_CHECKED(focusTileTitled(QStringLiteral("Many")));
        press(Qt::Key_Return);
        waitForListing(QStringLiteral("/Many"));
        QTRY_COMPARE(focused(), _home->gridFocusNode(0));
        QScrollArea *area = _home->contentArea();
        QScrollBar *bar = area->verticalScrollBar();
        // The scroll range follows the grid's layout, which may settle a moment after the focus.
        QTRY_VERIFY2(bar->maximum() > 0, "the grid must be taller than its view for this test");

        // Down to the last row, then once more onto the footer, which says so on the console.
        zvtest::ConsoleCapture console;
        const int count = int(_home->tiles().size());
        // Integer division finds the first tile of the last row: 31 / 5 * 5 = 30.
        const int lastRowStart = (count - 1) / LibraryHomePage::columns * LibraryHomePage::columns;
        // Down goes 0, 5, 10 and so on to 30, which takes six presses. The guard ends the loop if
        // the focus gets stuck, and the check below then reports where.
        for (int guard = 0; guard < 20 && focusedTileIndex() < lastRowStart; ++guard)
            press(Qt::Key_Down);
        QCOMPARE(focusedTileIndex(), lastRowStart);
        QVERIFY(!console.contains(QStringLiteral("版权说明获得焦点")));
        press(Qt::Key_Down);
        QCOMPARE(focused(), _home->footer());
        QCOMPARE(console.lines().count(QStringLiteral("版权说明获得焦点")), 1);
        // The footer comes fully into view.
        QTRY_VERIFY(_home->footer()->mapTo(area->viewport(), QPoint(0, _home->footer()->height())).y()
                    <= area->viewport()->height());
        QVERIFY(_home->footer()->mapTo(area->viewport(), QPoint(0, 0)).y() >= 0);

        // Up, row by row: a tile that comes near the top of the view gets 72 of space above it
        // (less only at the very start, where the offset cannot go below 0).
        int scrolledUp = 0;
        // Begins at row 6, because the first Up leaves the footer for the last row of tiles.
        for (int row = lastRowStart / LibraryHomePage::columns; row >= 0; --row) {
            const int before = bar->value();
            press(Qt::Key_Up);
            const int index = focusedTileIndex();
            QCOMPARE(index / LibraryHomePage::columns, row);
            // Measured within the scrolled content and not the view, so it can be compared
            // directly with the scroll bar's value.
            const int top = _home->tiles().at(index)->mapTo(area->widget(), QPoint(0, 0)).y();
            // With the bar at 500, a tile at 540 lies within 72 of the top edge (540 < 572), so
            // the bar moves to 468. A tile at 600 is far enough down and the bar stays at 500.
            if (top < before + 72) {
                QTRY_COMPARE(bar->value(), qMax(0, top - 72));
                ++scrolledUp;
            } else {
                // A polling check would pass at once on a value that has not changed yet, so a
                // fixed pause is needed to notice a late scroll.
                QTest::qWait(200);
                QCOMPARE(bar->value(), before);
            }
        }
        QCOMPARE(bar->value(), 0);
        // Makes sure the scrolling branch was really taken; without this, a grid that hardly
        // scrolls could pass on the unchanged branch alone.
        QVERIFY(scrolledUp >= 2);
    }

    // A root whose first row holds fewer than five tiles: Up from any tile of it reaches the sort
    // button (not the chips), Up from there the source bar, and OK opens its menu.
    void theSortButtonIsReachedFromAShortFirstRow()
    {
        const QDir root(libraryRoot());
        // Removing only the files leaves the three folders, and three tiles do not fill a row of
        // five.
        for (const QString &name : root.entryList(QDir::Files))
            QVERIFY(QFile::remove(root.filePath(name)));
        ZV_CHECKED(selectLocalLibrary());
        QCOMPARE(tileTitles(_home->tiles()), (QStringList{"Animals", "Kids", "Zoo"}));
        QWidget *sort = _home->sortButton();
        press(Qt::Key_Down);
        QVERIFY(focusedTileIndex() >= 0);
        for (int tile = 0; tile < 3; ++tile) {
            ZV_CHECKED(focusTile(tile));
            press(Qt::Key_Up);
            QCOMPARE(focused(), sort);
            // Back into the grid, so the Up after the loop starts from a tile as well; which tile
            // Down lands on is left open.
            press(Qt::Key_Down);
            QVERIFY(focusedTileIndex() >= 0);
        }
        press(Qt::Key_Up);
        QCOMPARE(focused(), sort);
        press(Qt::Key_Up);
        QVERIFY(_home->sourceBar()->isAncestorOf(focused()));
        sort->setFocus(Qt::OtherFocusReason);
        press(Qt::Key_Return);
        QTRY_VERIFY(_home->sortButton()->openedMenu() && _home->sortButton()->openedMenu()->isVisible());
        // Closed here because cleanup only looks for modal dialogs, and a menu is a popup.
        _home->sortButton()->openedMenu()->close();
    }

    // Picking another source shows its grid from the top, wherever the last one was scrolled.
    void anotherSourceOpensAtTheTop()
    {
        // Both sources show this same folder, so the path is "/" and the grid equally long on
        // either side of the switch. Only the change of source can then bring the view back to the
        // top.
        const QDir root(libraryRoot());
        for (int i = 0; i < 32; ++i)
            writePdf(root.filePath(QStringLiteral("绘本 %1.pdf").arg(i, 2, 10, QLatin1Char('0'))), QString::number(i));
        // No user name or password is given, as the source is a local folder. The new source
        // becomes the current one by itself, so the test first has to go back to the local
        // library.
        zvtest::await(_library->addSource(QStringLiteral("第二书库"), SourceKind::localCustom,
                                          QUrl::fromLocalFile(root.path()).toString(), std::nullopt, std::nullopt));
        QTRY_VERIFY(chipNamed(QStringLiteral("第二书库")));
        QTRY_COMPARE(currentName(), QStringLiteral("第二书库"));
        chipNamed(QStringLiteral("本地书库"))->focusNode()->setFocus(Qt::OtherFocusReason);
        press(Qt::Key_Return);
        QTRY_COMPARE(currentName(), QStringLiteral("本地书库"));
        waitForListing(QStringLiteral("/"));
        QScrollBar *bar = _home->contentArea()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        ZV_CHECKED(focusTile(int(_home->tiles().size()) - 1));
        // Asks for the scrolling that a move downwards would bring, since focusTile only sets the
        // focus. The bar then has a value above 0 that would show if it were carried over.
        DirectionalFocus::ensureVisibleForMove(focused(), DirectionalFocus::Direction::down);
        QTRY_VERIFY(bar->value() > 0);
        chipNamed(QStringLiteral("第二书库"))->focusNode()->setFocus(Qt::OtherFocusReason);
        press(Qt::Key_Return);
        QTRY_COMPARE(currentName(), QStringLiteral("第二书库"));
        waitForListing(QStringLiteral("/"));
        // The second grid must be able to scroll, or the 0 checked next would hold for any grid
        // that fits its view.
        QTRY_VERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);
    }

    // The add dialog opens with a visible focus on the type box; typed letters, Home/End and
    // the wheel never change the type, only a choice in its list; at 1280 x 720 it shows the
    // password field without scrolling.
    void theAddDialogByTheRemote()
    {
        QWidget *window = WindowManager::instance().window();
        // A fixed size, because the dialog's height is compared with the window's further down.
        window->resize(1280, 720);
        QTRY_COMPARE(window->size(), QSize(1280, 720));
        QWidget *add = _home->sourceBar()->addFocusNode();
        add->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(focused(), add);
        press(Qt::Key_Return);
        QTRY_VERIFY(modal<AddSourceDialog>() != nullptr);
        AddSourceDialog *dialog = modal<AddSourceDialog>();
        QComboBox *combo = dialog->typeField();
        QTRY_COMPARE(focused(), static_cast<QWidget *>(combo));
        // Kept for comparison with the same box after the focus has left it.
        const QImage focusedLook = combo->grab().toImage();
        // A plain QComboBox answers typed letters, End and the wheel by changing its choice, which
        // on a remote would happen by accident.
        for (const Qt::Key key : {Qt::Key_S, Qt::Key_W, Qt::Key_End, Qt::Key_PageDown, Qt::Key_Home})
            QTest::keyClick(combo, key, Qt::NoModifier);
        zvtest::typeText(QStringLiteral("webdav"));
        // An angle of -120 is one notch of an ordinary wheel, turned down, which would normally
        // move a combo box to its next entry.
        QWheelEvent wheel(QPointF(5, 5), combo->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(combo, &wheel);
        QCOMPARE(combo->currentIndex(), 0);
        QVERIFY(!dialog->credentialsShown());
        QCOMPARE(focused(), static_cast<QWidget *>(combo));
        press(Qt::Key_Down);
        QCOMPARE(focused(), static_cast<QWidget *>(dialog->nameField()));
        // The chosen entry has not changed in between, so a difference between the two pictures
        // has to come from the focus.
        QVERIFY2(combo->grab().toImage() != focusedLook, "the type box looks the same focused and not");

        // SMB chosen in the list: the credential rows show, the password field within view.
        press(Qt::Key_Up);
        press(Qt::Key_Return);
        QTRY_VERIFY(combo->view()->isVisible());
        QTest::keyClick(combo->view(), Qt::Key_Down);
        QTest::keyClick(combo->view(), Qt::Key_Return);
        QTRY_VERIFY(dialog->credentialsShown());
        QTRY_VERIFY(dialog->passwordField()->isVisible());
        QVERIFY(dialog->frameGeometry().height() <= window->height());
        const QRect password(dialog->passwordField()->mapTo(dialog, QPoint(0, 0)), dialog->passwordField()->size());
        QVERIFY2(dialog->rect().contains(password), qPrintable(QStringLiteral("%1 in %2").arg(password.bottom()).arg(dialog->height())));
        // The visible region is clipped by the parent widgets, so a full-sized one shows that no
        // scroll area cuts the field off, which the rectangle check above cannot tell.
        QCOMPARE(dialog->passwordField()->visibleRegion().boundingRect().size(), dialog->passwordField()->size());
        // Leaves the dialog without adding a source.
        dialog->reject();
    }

    void menuKeysWriteOnReleaseOnlyOnTheTopRoute_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Context Menu") << int(Qt::Key_Menu);
        QTest::newRow("Caps Lock (the remote's menu key)") << int(Qt::Key_CapsLock);
    }
    // The counts run on over the whole test, since the capture is never reset: 0 after the lone
    // release, 1 after the first full click, and 1 up to the end.
    void menuKeysWriteOnReleaseOnlyOnTheTopRoute()
    {
        QFETCH(int, key);
        QTRY_VERIFY(focused());
        zvtest::ConsoleCapture console;
        // A release without a press writes nothing.
        QTest::keyRelease(focused(), Qt::Key(key));
        QCOMPARE(console.lines().count(QStringLiteral("Menu key released")), 0);
        QTest::keyClick(focused(), Qt::Key(key));
        QCOMPARE(console.lines().count(QStringLiteral("Menu key released")), 1);
        // Other keys are not menu keys.
        QTest::keyClick(focused(), Qt::Key_M);
        QCOMPARE(console.lines().count(QStringLiteral("Menu key released")), 1);

        // With another screen on top the listener still sees the keys but ignores them.
        QCoro::Task<QVariant> pushed = _navigator->push(AppRoutes::videoSentence);
        QTRY_VERIFY(focused());
        QTest::keyClick(focused(), Qt::Key(key));
        QCOMPARE(console.lines().count(QStringLiteral("Menu key released")), 1);
        _navigator->pop();
        zvtest::await(std::move(pushed));
        QCOMPARE(console.lines().count(QStringLiteral("Menu key released")), 1);
    }

    void remoteSourcesAddedThroughTheDialog_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("rightPassword");
        QTest::newRow("SMB") << "smb" << true;
        QTest::newRow("WebDAV") << "webdav" << true;
        QTest::newRow("SMB, wrong password") << "smb" << false;
        QTest::newRow("WebDAV, wrong password") << "webdav" << false;
    }
    // Needs a login for the row's type. The share behind it must hold the folders "sub" and
    // "videos" and the book "小猫 故事", with "Deep Book" inside "sub"; other entries do no harm.
    void remoteSourcesAddedThroughTheDialog()
    {
        QFETCH(QString, type);
        QFETCH(bool, rightPassword);
        ZV_REQUIRE_LOGIN(login, type);
        const QString uri = login.uri;
        const QString user = login.user;
        QString password = login.password;
        if (!rightPassword)
            password += QStringLiteral("-wrong");
        const QString name = QStringLiteral("客厅 %1").arg(type);

        ZV_CHECKED(addSourceThroughDialog(type, name, uri, user, password));
        QTRY_COMPARE(currentName(), name);
        // Holds for the wrong password too: the failed listing ends at "/" and its error entry is
        // one of the controller's books, so the grid and the controller agree on one tile.
        waitForListing(QStringLiteral("/"));
        QTRY_COMPARE(focused(), chipNamed(name)->focusNode());
        QWidget *window = WindowManager::instance().window();

        if (rightPassword) {
            QStringList folders;
            for (const BookGridItem *tile : _home->tiles())
                if (tile->isDir())
                    folders << tile->title();
            QVERIFY2(folders.contains(QStringLiteral("sub")) && folders.contains(QStringLiteral("videos")),
                     qPrintable(folders.join(QLatin1Char(','))));
            QVERIFY(tileTitles(_home->tiles()).contains(QStringLiteral("小猫 故事")));
            QVERIFY(!window->findChild<QLabel *>(QStringLiteral("zvNotice")));
            // The remote folders open like local ones.
            ZV_CHECKED(focusTileTitled(QStringLiteral("sub")));
            press(Qt::Key_Return);
            waitForListing(QStringLiteral("/sub"));
            QVERIFY(tileTitles(_home->tiles()).contains(QStringLiteral("Deep Book")));
            // Everything below describes a failed login only.
            return;
        }

        // The failure: a red notice and a single error tile, which opens nothing.
        QTRY_VERIFY(window->findChild<QLabel *>(QStringLiteral("zvNotice")));
        QLabel *notice = window->findChild<QLabel *>(QStringLiteral("zvNotice"));
        QVERIFY(notice->isVisible());
        QVERIFY(notice->styleSheet().contains(QStringLiteral("#d32f2f"), Qt::CaseInsensitive));
        QVERIFY(!notice->text().contains(password));
        QCOMPARE(_home->tiles().size(), 1);
        QCOMPARE(_home->tiles().at(0)->extra(), QStringLiteral("error"));
        // Created after the page has settled, so it counts only what the two OK keys on the error
        // tile cause.
        QSignalSpy pushes(_navigator, &Navigator::routePushed);
        ZV_CHECKED(focusTile(0));
        press(Qt::Key_Return);
        press(Qt::Key_Space);
        QTest::qWait(50);
        QCOMPARE(pushes.count(), 0);
        QCOMPARE(_library->currentPath(), QStringLiteral("/"));
        QCOMPARE(focused(), _home->gridFocusNode(0));
    }
};

// The test class has Q_OBJECT but is defined in a .cpp file, so its generated moc code has to be
// included at the end, after the class.
ZV_TEST_MAIN(TestLibraryHomePage)
#include "test_library_home_page.moc"
