// The home screen and the screens it opens as a family meets them on a TV: texts sized for the
// window (also after a resize), Down from the source bar into the grid, a source bar that
// scrolls instead of cutting names, Back on every dialog, and a new cover on return from a
// book. The real application window, real key events.
#include "support/test_support.h"

#include "app.h"
#include "app_services.h"
#include "controllers/library_controller.h"
#include "core/app_typography.h"
#include "core/reader_page_args.h"
#include "core/route_names.h"
#include "data/models/library_entry.h"
#include "data/services/database_service.h"
#include "data/services/library_repository.h"
#include "data/services/thumbnail_helper.h"
#include "pages/audio/audio_sentence_page.h"
#include "pages/audio/sentence_timeline.h"
#include "pages/library_home_page.h"
#include "pages/reader/reader_page.h"
#include "pages/reader/sync_manager_page.h"
#include "platform/window_manager.h"
#include "support/reader_window.h"
#include "support/sentence_window.h"
#include "support/test_books.h"
#include "widgets/book_grid_item.h"
#include "widgets/navigator.h"
#include "widgets/screen_task.h"
#include "widgets/sort_menu_button.h"
#include "widgets/source_dialogs.h"
#include "widgets/source_selector_bar.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QToolButton>

namespace {

constexpr int kTimeoutMs = 30000;
using Style = AppTypography::Style;
using zvtest::focused;
using zvtest::press;

QString libraryRoot()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(QStringLiteral("Zorvia"));
}

// A local folder with the given number of books (Book 01.pdf ...); the first has a spoken tone.
void makeLibrary(int books)
{
    QDir root(libraryRoot());
    root.removeRecursively();
    QVERIFY(QDir().mkpath(root.path()));
    for (int i = 1; i <= books; ++i)
        zvtest::writePictureBook(root.filePath(QStringLiteral("Book %1.pdf").arg(i, 2, 10, QLatin1Char('0'))), 2);
    if (books > 0) {
        const QString error = zvtest::makeTone(root.filePath(QStringLiteral("Book 01.mp3")), 30);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
}

template <class T>
T *modal()
{
    return qobject_cast<T *>(QApplication::activeModalWidget());
}

int pixelSize(const QWidget *widget)
{
    return QFontInfo(widget->font()).pixelSize();
}

int expectedPixels(Style style, QSize window, qreal factor = 1.0)
{
    return qMax(1, qRound(AppTypography::style(style, window).fontSize * factor));
}

// The body size, made smaller (not below 9 px) until "00:00" fits a time box of the player.
int expectedTimePixels(QSize window)
{
    QFont font = AppTypography::style(Style::Body, window).font();
    int px = qMax(9, expectedPixels(Style::Body, window));
    for (; px > 9; --px) {
        font.setPixelSize(px);
        if (QFontMetrics(font).horizontalAdvance(QStringLiteral("00:00")) <= TimelineRow::timeWidth - 2)
            break;
    }
    return px;
}

struct SizeCase {
    QString objectName;
    int pixels;
};

// Each named widget under root has the pixel size given.
void checkSizes(QWidget *root, const QList<SizeCase> &cases, QSize window)
{
    for (const SizeCase &c : cases) {
        auto *widget = root->findChild<QWidget *>(c.objectName);
        QVERIFY2(widget, qPrintable(c.objectName));
        QVERIFY2(pixelSize(widget) == c.pixels, qPrintable(QStringLiteral("%1: %2 px, expected %3 px at %4x%5")
                                                               .arg(c.objectName)
                                                               .arg(pixelSize(widget))
                                                               .arg(c.pixels)
                                                               .arg(window.width())
                                                               .arg(window.height())));
    }
}

} // namespace

class TestTenFootScreen : public QObject {
    Q_OBJECT

    LibraryHomePage *_home = nullptr;
    LibraryController *_library = nullptr;
    Navigator *_navigator = nullptr;
    std::shared_ptr<AppServices> _services;

    QWidget *window() const { return WindowManager::instance().window(); }

    void reactivateMainWindow()
    {
        window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window()));
    }

    void resizeWindow(QSize size)
    {
        window()->setWindowState(Qt::WindowNoState);
        window()->resize(size);
        QTRY_COMPARE(window()->size(), size);
        QCoreApplication::processEvents();
    }

    SourceChip *chipNamed(const QString &name) const
    {
        for (SourceChip *chip : _home->sourceBar()->chips())
            if (chip->source().name == name)
                return chip;
        return nullptr;
    }

    void selectLocalLibrary()
    {
        SourceChip *local = chipNamed(QStringLiteral("本地书库"));
        QVERIFY(local);
        local->focusNode()->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(focused(), local->focusNode());
        press(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(_library->currentSource() && _library->currentSource()->name == QStringLiteral("本地书库")
                                     && !_library->isLoading(),
                                 kTimeoutMs);
        QTRY_COMPARE(_home->tiles().size(), _library->books().size());
    }

    void addLocalSources(int count, const QString &stem)
    {
        for (int i = 0; i < count; ++i)
            zvtest::await(_library->addSource(QStringLiteral("%1 %2").arg(stem).arg(i + 1), SourceKind::localCustom,
                                              QUrl::fromLocalFile(libraryRoot()).toString()));
        QTRY_COMPARE(_home->sourceBar()->chips().size(), _library->sources().size());
    }

    int focusedTile() const
    {
        for (int i = 0; i < _home->tiles().size(); ++i)
            if (_home->gridFocusNode(i) == focused())
                return i;
        return -1;
    }

    // Opens the reader on a book of the current folder with OK on its tile.
    ReaderPage *openBook(const QString &title)
    {
        int index = -1;
        for (int i = 0; i < _home->tiles().size(); ++i)
            if (_home->tiles().at(i)->title() == title)
                index = i;
        if (index < 0)
            return nullptr;
        _home->gridFocusNode(index)->setFocus(Qt::OtherFocusReason);
        if (!QTest::qWaitFor([&] { return focused() == _home->gridFocusNode(index); }))
            return nullptr;
        press(Qt::Key_Return);
        ReaderPage *page = nullptr;
        QTest::qWaitFor([&] {
            page = _navigator->currentRoute() ? qobject_cast<ReaderPage *>(_navigator->currentRoute()->page()) : nullptr;
            return page && !page->isLoading();
        }, kTimeoutMs);
        return page;
    }

private slots:
    void initTestCase() { ZV_REQUIRE_ENV(keyring, "ZV_TEST_KEYRING"); }

    void init()
    {
        // An empty library at first; tests that need books make them before selecting it.
        ZV_CHECKED(makeLibrary(0));
        QVERIFY(zvtest::await(ZorviaApp::startUp()));
        QVERIFY(window());
        QTRY_VERIFY(window()->isVisible());
        ZorviaApp *app = window()->findChild<ZorviaApp *>();
        QVERIFY(app);
        _navigator = app->navigator();
        _home = qobject_cast<LibraryHomePage *>(_navigator->currentRoute()->page());
        QVERIFY(_home);
        _services = app->sharedServices();
        _library = _services->createdLibraryController();
        QVERIFY(_library);
        QTRY_VERIFY_WITH_TIMEOUT(_library->isInitialized(), kTimeoutMs);
    }

    void cleanup()
    {
        while (QWidget *open = QApplication::activeModalWidget()) {
            open->close();
            QCoreApplication::processEvents();
        }
        if (_library) {
            QTRY_VERIFY_WITH_TIMEOUT(!_library->isLoading(), kTimeoutMs);
            const std::shared_ptr<LibraryRepository> repository = _services->repository();
            for (const SourceEntity &source : zvtest::await(repository->getSources()))
                zvtest::await(repository->deleteSource(source.id));
        }
        _home = nullptr;
        _library = nullptr;
        _navigator = nullptr;
        ZorviaApp::shutDownForTests();
        QCoreApplication::processEvents();
        _services.reset();
        QFile::remove(QDir(DatabaseService::databaseFolder()).filePath(DatabaseService::databaseFileName()));
    }

    // Every text of the home screen, its dialogs, the reader and the video screen is sized for
    // the window it is shown in, from the first frame on (before any source was added) and
    // again after the window changes size.
    void textSizesFollowTheWindow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1280x720") << QSize(1280, 720);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
        QTest::newRow("3840x2160") << QSize(3840, 2160);
    }
    void textSizesFollowTheWindow()
    {
        QFETCH(QSize, size);
        // Shown first at another size, so what is checked is the following, not the first read.
        const QSize other = size.height() >= 1000 ? QSize(1024, 640) : QSize(1920, 1080);
        ZV_CHECKED(resizeWindow(other));
        ZV_CHECKED(resizeWindow(size));

        struct Case {
            QString objectName;
            Style style;
            qreal factor;
        };
        auto check = [&](QWidget *root, const QList<Case> &cases) {
            for (const Case &c : cases) {
                auto *widget = root->findChild<QWidget *>(c.objectName);
                QVERIFY2(widget, qPrintable(c.objectName));
                QVERIFY2(pixelSize(widget) == expectedPixels(c.style, size, c.factor),
                         qPrintable(QStringLiteral("%1: %2 px, expected %3 px at %4x%5")
                                        .arg(c.objectName)
                                        .arg(pixelSize(widget))
                                        .arg(expectedPixels(c.style, size, c.factor))
                                        .arg(size.width())
                                        .arg(size.height())));
            }
        };

        // The home screen on the very first start: only the built-in sources.
        check(_home, {{QStringLiteral("zvHomeTitle"), Style::Title, 1.0},
                      {QStringLiteral("zvHomeSubTitle"), Style::SubTitle, 1.0},
                      {QStringLiteral("zvClock"), Style::Body, 1.0},
                      {QStringLiteral("addSourceButton"), Style::Body, 1.0},
                      {QStringLiteral("zvCopyright"), Style::SmallHint, 1.0}});
        if (QTest::currentTestFailed())
            return;
        // The sort button shows its whole label.
        SortMenuButton *sort = _home->sortButton();
        const QFontMetrics sortMetrics(AppTypography::style(Style::SmallHint, size).font());
        QTRY_VERIFY2(sort->width() >= sort->sizeHint().width()
                         && sort->sizeHint().width() > sortMetrics.horizontalAdvance(QStringLiteral("名称")) + 20,
                     qPrintable(QStringLiteral("sort button %1 wide, hint %2").arg(sort->width()).arg(sort->sizeHint().width())));
        // The chips' names.
        SourceChip *recent = chipNamed(QStringLiteral("最近阅读"));
        QVERIFY(recent);
        const int chipText = QFontMetrics(AppTypography::style(Style::SourceChip, size).font())
                                 .horizontalAdvance(QStringLiteral("最近阅读"));
        QVERIFY2(recent->focusNode()->width() > chipText, qPrintable(QString::number(recent->focusNode()->width())));

        // The quit dialog and the add dialog.
        QTRY_VERIFY(focused() != nullptr);
        press(Qt::Key_Escape);
        QTRY_VERIFY(modal<QMessageBox>() != nullptr);
        QCOMPARE(pixelSize(modal<QMessageBox>()), expectedPixels(Style::Body, size));
        QTRY_VERIFY(focused() && focused()->window() == modal<QMessageBox>());
        press(Qt::Key_Escape);
        QTRY_VERIFY(modal<QMessageBox>() == nullptr);
        ZV_CHECKED(reactivateMainWindow());
        AddSourceDialog *add = _home->sourceBar()->_showAddSourceDialog();
        QTRY_VERIFY(add->isVisible());
        check(add, {{QStringLiteral("dialogTitle"), Style::Body, 1.25}, {QStringLiteral("nameField"), Style::Body, 1.0}});
        add->reject();
        QTRY_VERIFY(modal<AddSourceDialog>() == nullptr);
        ZV_CHECKED(reactivateMainWindow());

        // The reader: its page indicator, time column and title; its failure view.
        ZV_CHECKED(makeLibrary(1));
        ZV_CHECKED(selectLocalLibrary());
        ReaderPage *reader = openBook(QStringLiteral("Book 01"));
        QVERIFY(reader);
        check(reader, {{QStringLiteral("zvReaderPageIndicator"), Style::TinyHint, 1.0},
                       {QStringLiteral("zvReaderPosition"), Style::TinyHint, 1.0},
                       {QStringLiteral("zvReaderDuration"), Style::TinyHint, 1.0},
                       {QStringLiteral("zvReaderLoadingText"), Style::Body, 1.0},
                       {QStringLiteral("zvReaderFailure"), Style::Body, 1.0}});
        if (QTest::currentTestFailed())
            return;
        // ... and after the window changes size under it.
        const QSize smaller(800, 599);
        ZV_CHECKED(resizeWindow(smaller));
        QCOMPARE(pixelSize(reader->findChild<QWidget *>(QStringLiteral("zvReaderPageIndicator"))),
                 expectedPixels(Style::TinyHint, smaller));
        QCOMPARE(pixelSize(_home->findChild<QWidget *>(QStringLiteral("zvHomeTitle"))), expectedPixels(Style::Title, smaller));
        ZV_CHECKED(resizeWindow(size));
        press(Qt::Key_Escape);
        QTRY_COMPARE(_navigator->routes().size(), 1);

        // The video screen.
        LibraryEntry video;
        video.title = QStringLiteral("clip");
        video.path = QStringLiteral("/clip.mp4");
        video.extra = QStringLiteral("video");
        ScreenTask::run(_home, _navigator->push(AppRoutes::videoSentence, QVariant::fromValue(video)),
                        [](const QVariant &) {}, ScreenTask::consoleLine(QStringLiteral("test: ")));
        QTRY_COMPARE(_navigator->routes().size(), 2);
        check(_navigator->currentRoute()->page(), {{QStringLiteral("videoTitle"), Style::Title, 1.0}});
        press(Qt::Key_Escape);
        QTRY_COMPARE(_navigator->routes().size(), 1);
    }

    // The sentence player and the sync editor, opened at one size: after the window takes
    // another, their titles, times, labels, buttons and error texts are sized for it.
    void playerAndEditorTextsFollowTheWindow_data() { textSizesFollowTheWindow_data(); }
    void playerAndEditorTextsFollowTheWindow()
    {
        QFETCH(QSize, size);
        const QSize other = size.height() >= 1000 ? QSize(1024, 640) : QSize(1920, 1080);
        ZV_CHECKED(makeLibrary(1));
        const QString audio = QDir(libraryRoot()).filePath(QStringLiteral("Book 01.mp3"));
        QList<double> peaks;
        for (int i = 0; i < 120; ++i)
            peaks << 0.2 + 0.6 * ((i * 7) % 10) / 10.0;
        zvtest::writeAnalysisFiles(audio, {{0.0, 8.0}, {8.0, 19.0}, {19.0, 29.5}}, peaks);
        const SourceEntity source = zvtest::localFolderSource(libraryRoot());
        const auto open = [&](const QString &route, const QString &path) {
            ScreenTask::run(_home,
                            _navigator->push(route, QVariant::fromValue(ReaderPageArgs{source, path, std::nullopt})),
                            [](const QVariant &) {}, ScreenTask::consoleLine(QStringLiteral("test: ")));
            return _navigator->currentRoute()->page();
        };

        // The sentence player, playing.
        ZV_CHECKED(resizeWindow(other));
        auto *player = qobject_cast<AudioSentencePage *>(open(AppRoutes::audioSentence, QStringLiteral("/Book 01.mp3")));
        QVERIFY(player);
        QSignalSpy loaded(player, &AudioSentencePage::loadingFinished);
        QVERIFY(loaded.wait(kTimeoutMs));
        ZV_CHECKED(resizeWindow(size));
        const int body = expectedPixels(Style::Body, size);
        ZV_CHECKED(checkSizes(player,
                              {{QStringLiteral("zvSentenceTitle"), expectedPixels(Style::Title, size)},
                               {QStringLiteral("zvPositionText"), expectedTimePixels(size)},
                               {QStringLiteral("zvDurationText"), expectedTimePixels(size)},
                               {QStringLiteral("sentence_mode"), body},
                               {QStringLiteral("zvSentenceError"), body}},
                              size));
        // The switch makes room for its label at the new size.
        auto *mode = player->findChild<QWidget *>(QStringLiteral("sentence_mode"));
        QTRY_VERIFY(mode->width() > QFontMetrics(AppTypography::style(Style::Body, size).font())
                                        .horizontalAdvance(QStringLiteral("逐句播放")));
        _navigator->pop();
        QTRY_COMPARE(_navigator->routes().size(), 1);

        // The sync editor, ready.
        ZV_CHECKED(resizeWindow(other));
        auto *editor = qobject_cast<SyncManagerPage *>(open(AppRoutes::syncManager, QStringLiteral("/Book 01.pdf")));
        QVERIFY(editor);
        QSignalSpy setUp(editor, &SyncManagerPage::setUpFinished);
        QVERIFY(setUp.wait(kTimeoutMs));
        ZV_CHECKED(resizeWindow(size));
        auto *counter = editor->findChild<QLabel *>(QStringLiteral("zvSyncCounter"));
        QVERIFY(counter);
        QCOMPARE(counter->text(), QStringLiteral("第 1 页 / 共 2 页"));
        ZV_CHECKED(checkSizes(editor,
                              {{QStringLiteral("zvSyncTitle"), body},
                               {QStringLiteral("zvSyncCounter"), expectedPixels(Style::SmallHint, size)},
                               {QStringLiteral("zvSyncSave"), body},
                               {QStringLiteral("zvSyncError"), body}},
                              size));
        _navigator->pop();
        QTRY_COMPARE(_navigator->routes().size(), 1);
    }

    // Down from anywhere on the source bar lands on the nearest tile of the grid's first row,
    // never on the footer below; the footer is reached from the last row, and Up or Left from
    // it goes back to the last row.
    void downFromTheSourceBarLandsInTheGrid_data()
    {
        QTest::addColumn<int>("books");
        QTest::newRow("one book on the left") << 1;
        QTest::newRow("one full row") << 5;
        QTest::newRow("a short second row") << 7;
    }
    void downFromTheSourceBarLandsInTheGrid()
    {
        QFETCH(int, books);
        ZV_CHECKED(resizeWindow(QSize(1920, 1080)));
        ZV_CHECKED(makeLibrary(books));
        ZV_CHECKED(addLocalSources(3, QStringLiteral("书库")));
        ZV_CHECKED(selectLocalLibrary());
        QCOMPARE(int(_home->tiles().size()), books);

        // From each chip and from the add button.
        QList<QWidget *> starts;
        for (SourceChip *chip : _home->sourceBar()->chips())
            starts << chip->focusNode();
        starts << _home->sourceBar()->addFocusNode();
        const int firstRow = qMin(books, LibraryHomePage::columns);
        for (QWidget *start : starts) {
            start->setFocus(Qt::OtherFocusReason);
            QTRY_COMPARE(focused(), start);
            const qreal x = QRectF(start->rect()).center().x() + start->mapTo(window(), QPoint()).x();
            press(Qt::Key_Down);
            const int landed = focusedTile();
            QVERIFY2(landed >= 0 && landed < firstRow,
                     qPrintable(QStringLiteral("Down from %1 went to %2").arg(start->objectName(),
                                                                             focused() ? focused()->objectName() : "nothing")));
            // The nearest across of the first row.
            for (int i = 0; i < firstRow; ++i) {
                const QWidget *tile = _home->gridFocusNode(i);
                const qreal tx = QRectF(tile->rect()).center().x() + tile->mapTo(window(), QPoint()).x();
                const QWidget *got = _home->gridFocusNode(landed);
                const qreal gx = QRectF(got->rect()).center().x() + got->mapTo(window(), QPoint()).x();
                QVERIFY(std::abs(gx - x) <= std::abs(tx - x));
            }
        }

        // Down through the rows onto the footer; Up and Left from it go back to the last row.
        const int lastRowStart = (books - 1) / LibraryHomePage::columns * LibraryHomePage::columns;
        for (int guard = 0; guard < 10 && focusedTile() < lastRowStart; ++guard)
            press(Qt::Key_Down);
        QVERIFY(focusedTile() >= lastRowStart);
        press(Qt::Key_Down);
        QCOMPARE(focused(), _home->footer());
        for (Qt::Key key : {Qt::Key_Up, Qt::Key_Left}) {
            press(key);
            QVERIFY2(focusedTile() >= lastRowStart, qPrintable(QString::number(focusedTile())));
            _home->footer()->setFocus(Qt::OtherFocusReason);
            QTRY_COMPARE(focused(), _home->footer());
        }
    }

    // With twelve sources the chips keep their whole names and even gaps; the row scrolls so
    // the focused chip stays in view with 72 of room towards the side it came from.
    void manySourcesScrollInsteadOfShrinking_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1280x720") << QSize(1280, 720);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }
    void manySourcesScrollInsteadOfShrinking()
    {
        QFETCH(QSize, size);
        ZV_CHECKED(resizeWindow(size));
        ZV_CHECKED(addLocalSources(12 - int(_library->sources().size()), QStringLiteral("WebDAV书库 客厅")));
        const QList<SourceChip *> chips = _home->sourceBar()->chips();
        QCOMPARE(chips.size(), 12);
        QScrollArea *area = _home->sourceBar()->chipArea();
        QScrollBar *bar = area->horizontalScrollBar();
        QTRY_VERIFY2(bar->maximum() > 0, "twelve chips must need more room than the bar has");
        const QFontMetrics metrics(AppTypography::style(Style::SourceChip, size).font());
        int gap = -1;
        for (int i = 0; i < chips.size(); ++i) {
            QWidget *face = chips[i]->focusNode();
            // Once the layout has settled, every chip has the width its whole name needs.
            QTRY_VERIFY2(face->width() >= face->sizeHint().width() && face->width() > metrics.horizontalAdvance(chips[i]->source().name),
                         qPrintable(QStringLiteral("%1: %2 wide, hint %3, text %4")
                                        .arg(chips[i]->source().name)
                                        .arg(face->width())
                                        .arg(face->sizeHint().width())
                                        .arg(metrics.horizontalAdvance(chips[i]->source().name))));
            if (i > 0) {
                const int between = chips[i]->x() - (chips[i - 1]->x() + chips[i - 1]->width());
                if (gap < 0)
                    gap = between;
                QCOMPARE(between, gap);
            }
        }
        // The add button stays whole and in view at the right end.
        QWidget *addNode = _home->sourceBar()->addFocusNode();
        QVERIFY(addNode->isVisible() && addNode->width() >= addNode->sizeHint().width());

        // Right along the whole row, then Left back: the focused chip is always fully in view,
        // 72 inside the edge it moves towards unless the row is at its end.
        chips.first()->focusNode()->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(focused(), chips.first()->focusNode());
        auto inView = [&](int index, bool movingRight) {
            QWidget *chip = chips[index];
            const int left = chip->mapTo(area->viewport(), QPoint()).x();
            const int right = left + chip->width();
            const int view = area->viewport()->width();
            if (left < 0 || right > view)
                return false;
            if (movingRight)
                return bar->value() == bar->maximum() || right <= view - 72;
            return bar->value() == bar->minimum() || left >= 72;
        };
        for (int i = 1; i < chips.size(); ++i) {
            press(Qt::Key_Right);
            QCOMPARE(focused(), chips[i]->focusNode());
            QTRY_VERIFY2(inView(i, true), qPrintable(QStringLiteral("chip %1 at scroll %2").arg(i).arg(bar->value())));
        }
        QCOMPARE(bar->value(), bar->maximum());
        for (int i = chips.size() - 2; i >= 0; --i) {
            press(Qt::Key_Left);
            QCOMPARE(focused(), chips[i]->focusNode());
            QTRY_VERIFY2(inView(i, false), qPrintable(QStringLiteral("chip %1 at scroll %2").arg(i).arg(bar->value())));
        }
        QCOMPARE(bar->value(), bar->minimum());
    }

    // The remote's Back (and the mouse's back button) leaves every dialog, sheet and menu,
    // without quitting, choosing or changing anything.
    void backLeavesEveryDialog_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("mouse");
        for (const char *name : {"quit", "add", "edit", "sheet", "sort menu", "no audio"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, Back key").arg(QLatin1String(name)))) << QString::fromLatin1(name) << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, mouse back").arg(QLatin1String(name)))) << QString::fromLatin1(name) << true;
        }
    }
    void backLeavesEveryDialog()
    {
        QFETCH(QString, dialog);
        QFETCH(bool, mouse);
        ZV_CHECKED(resizeWindow(QSize(1280, 720)));
        const int sourcesBefore = int(_library->sources().size());
        QWidget *open = nullptr;
        QWidget *home = _home;
        if (dialog == QLatin1String("quit")) {
            QTRY_VERIFY(focused() != nullptr);
            press(Qt::Key_Escape);
            QTRY_VERIFY((open = modal<QMessageBox>()) != nullptr);
        } else if (dialog == QLatin1String("add")) {
            open = _home->sourceBar()->_showAddSourceDialog();
        } else if (dialog == QLatin1String("edit")) {
            open = _home->sourceBar()->_showEditSourceDialog(chipNamed(QStringLiteral("本地书库"))->source());
        } else if (dialog == QLatin1String("sheet")) {
            ZV_CHECKED(selectLocalLibrary());
            press(Qt::Key_Return); // OK on the selected chip opens its sheet
            QTRY_VERIFY((open = modal<SourceActionSheet>()) != nullptr);
        } else if (dialog == QLatin1String("sort menu")) {
            _home->sortButton()->setFocus(Qt::OtherFocusReason);
            QTRY_COMPARE(focused(), static_cast<QWidget *>(_home->sortButton()));
            press(Qt::Key_Return);
            QTRY_VERIFY((open = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr);
        } else {
            // The reader's "编辑同步文件" on a book without audio.
            ZV_CHECKED(makeLibrary(2));
            ZV_CHECKED(selectLocalLibrary());
            ReaderPage *reader = openBook(QStringLiteral("Book 02"));
            QVERIFY(reader);
            home = reader;
            auto *menu = reader->findChild<QMenu *>(QStringLiteral("zvReaderMenu"));
            QVERIFY(menu);
            menu->findChild<QAction *>(QStringLiteral("zvReaderEditSync"))->trigger();
            QTRY_VERIFY((open = reader->findChild<QMessageBox *>(QStringLiteral("zvReaderNoAudioDialog"))) != nullptr);
            QTRY_VERIFY(open->isVisible());
        }
        QTRY_VERIFY(open->isVisible());
        QPointer<QWidget> guard = open;
        if (mouse) {
            QWidget *target = open->focusWidget() ? open->focusWidget() : open;
            QTest::mouseClick(target, Qt::BackButton);
        } else {
            QTest::keyClick(open->focusWidget() ? open->focusWidget() : open, Qt::Key_Back);
        }
        QTRY_VERIFY2(!guard || !guard->isVisible(), qPrintable(dialog));
        // Nothing else happened: the window is up, the screen is the same, no source went.
        QVERIFY(window()->isVisible());
        QCOMPARE(_navigator->currentRoute()->page(), home);
        QCOMPARE(int(_library->sources().size()), sourcesBefore);
    }

    // The tiles show their books' covers without any book being opened (made in the
    // background), and a book's tile still shows its cover when the reader is left.
    void coversShowWithoutOpening()
    {
        ZV_CHECKED(resizeWindow(QSize(1280, 720)));
        ZV_CHECKED(makeLibrary(3));
        // No cover from an earlier run.
        QDir(QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("thumbs")))
            .removeRecursively();
        ZV_CHECKED(selectLocalLibrary());
        for (BookGridItem *tile : _home->tiles())
            QTRY_COMPARE_WITH_TIMEOUT(tile->picture(), BookGridItem::Picture::cover, kTimeoutMs);
        ReaderPage *reader = openBook(QStringLiteral("Book 02"));
        QVERIFY(reader);
        press(Qt::Key_Escape);
        QTRY_COMPARE(_navigator->routes().size(), 1);
        BookGridItem *tile = nullptr;
        for (BookGridItem *t : _home->tiles())
            if (t->title() == QStringLiteral("Book 02"))
                tile = t;
        QVERIFY(tile);
        QTRY_COMPARE_WITH_TIMEOUT(tile->picture(), BookGridItem::Picture::cover, kTimeoutMs);
        QVERIFY(QFileInfo(tile->coverPath()).isFile());
    }
};

ZV_TEST_MAIN(TestTenFootScreen)
#include "test_ten_foot_screen.moc"
