// The sync editor's controls on real libmpv (silent output): page stepping at the ends, play
// restarting the selected page, the end of the audio, playing after it, saving (the button's
// states after success and failure, the notice, the dialog), and closing.

#include "support/reader_window.h"
#include "support/sync_editor_window.h"
#include "support/test_books.h"
#include "support/test_support.h"

#include "pages/reader/sync_manager_page.h"
#include "pages/reader/sync_page_strip.h"
#include "pages/reader/sync_timeline.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <chrono>

namespace {

qint64 startOf(const SyncManagerPage *page, int pageIndex)
{
    for (const PageMarker &m : page->markers())
        if (m.pageIndex == pageIndex)
            return std::chrono::duration_cast<std::chrono::milliseconds>(m.startTime).count();
    return -1;
}

QPushButton *button(SyncManagerPage *page, const char *name)
{
    return page->findChild<QPushButton *>(QLatin1String(name));
}

zvtest::RecordingMpvPlayer *mpv(SyncManagerPage *page)
{
    return qobject_cast<zvtest::RecordingMpvPlayer *>(page->player());
}

// The save button's text and state each time its state changes.
class SaveButtonWatch : public QObject {
public:
    explicit SaveButtonWatch(QPushButton *button) : _button(button) { button->installEventFilter(this); }
    QStringList changes;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange)
            changes << (_button->isEnabled() ? QStringLiteral("enabled ") : QStringLiteral("disabled ")) + _button->text();
        return false;
    }

private:
    QPushButton *_button;
};

QLabel *notice(QWidget *window)
{
    for (QLabel *label : window->findChildren<QLabel *>(QStringLiteral("zvNotice")))
        if (label->isVisible())
            return label;
    return nullptr;
}

} // namespace

class TestSyncEditorPlayback : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QString _tone;
    int _books = 0;
    QString _folder;
    std::unique_ptr<zvtest::EditorWindow> _window;

    // A four-page book with 6 s of audio and page starts 0, 1.5, 3, 4.5 s (or those given).
    SyncManagerPage *open(QList<QPair<int, qint64>> pages = {{1, 0}, {2, 1500}, {3, 3000}, {4, 4500}})
    {
        _folder = _dir.filePath(QStringLiteral("book%1").arg(++_books));
        QDir().mkpath(_folder);
        zvtest::writePictureBook(_folder + QStringLiteral("/Book.pdf"), 4);
        QFile::copy(_tone, _folder + QStringLiteral("/Book.mp3"));
        if (!pages.isEmpty())
            zvtest::writeSyncFile(_folder + QStringLiteral("/Book.sync.json"), pages, 6000);
        _window = std::make_unique<zvtest::EditorWindow>(QSize(1400, 860));
        return _window->openEditor(
            ReaderPageArgs{zvtest::localFolderSource(_folder, _books), QStringLiteral("/Book.pdf"), std::nullopt});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _tone = _dir.filePath(QStringLiteral("tone.mp3"));
        const QString made = zvtest::makeTone(_tone, 6.0);
        QVERIFY2(made.isEmpty(), qPrintable(made));
    }

    void cleanup() { _window.reset(); }

    void previousAndNextStopAtTheEnds()
    {
        SyncManagerPage *page = open();
        QVERIFY(page && !page->hasError());
        QCOMPARE(page->selectedPageIndex(), 0);
        QTest::mouseClick(button(page, "zvSyncPrevious"), Qt::LeftButton);
        QCOMPARE(page->selectedPageIndex(), 0);
        QVERIFY(mpv(page)->seeks.isEmpty());
        for (int i = 1; i <= 3; ++i) {
            QTest::mouseClick(button(page, "zvSyncNext"), Qt::LeftButton);
            QCOMPARE(page->selectedPageIndex(), i);
            QCOMPARE(mpv(page)->seeks.last(), startOf(page, i));
        }
        const qsizetype seeks = mpv(page)->seeks.size();
        QTest::mouseClick(button(page, "zvSyncNext"), Qt::LeftButton);
        QCOMPARE(page->selectedPageIndex(), 3);
        QCOMPARE(mpv(page)->seeks.size(), seeks);
        QCOMPARE(page->counterText(), QStringLiteral("第 4 页 / 共 4 页"));
        QTest::mouseClick(button(page, "zvSyncPrevious"), Qt::LeftButton);
        QCOMPARE(page->selectedPageIndex(), 2);
    }

    // Play after a pause starts the selected page again, not where the audio stopped.
    void playRestartsTheSelectedPage()
    {
        SyncManagerPage *page = open();
        QVERIFY(page && !page->hasError());
        QPushButton *play = button(page, "zvSyncPlay");
        QTest::mouseClick(button(page, "zvSyncNext"), Qt::LeftButton);
        QTest::mouseClick(button(page, "zvSyncNext"), Qt::LeftButton);
        QCOMPARE(page->selectedPageIndex(), 2);
        QTRY_VERIFY(page->player()->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(page->positionMs() > 3400, 10000);
        QTest::mouseClick(play, Qt::LeftButton);
        QTRY_VERIFY(!page->player()->isPlaying());
        const qint64 pausedAt = page->player()->position();
        QVERIFY(pausedAt > 3400);
        QTest::mouseClick(play, Qt::LeftButton);
        QCOMPARE(mpv(page)->seeks.last(), qint64(3000));
        QTRY_VERIFY(page->player()->isPlaying());
        QTRY_VERIFY(page->player()->position() >= 3000 && page->player()->position() < pausedAt);
        QCOMPARE(page->selectedPageIndex(), 2);
    }

    // A start at or after the end plays from 1 ms before it; the end of the audio goes back to
    // the start, paused, and changes nothing else; selecting a page then plays it again.
    void theEndOfTheAudio()
    {
        SyncManagerPage *page = open({{1, 0}, {2, 1500}, {3, 3000}, {4, 9000}});
        QVERIFY(page && !page->hasError());
        const qint64 duration = page->audioDurationMs();
        QVERIFY(duration > 5500 && duration < 6500);
        // Loaded beyond the end: moved to 1 ms before it.
        QCOMPARE(startOf(page, 3), duration - 1);
        const QList<PageMarker> markers = page->markers();
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(button(page, "zvSyncNext"), Qt::LeftButton);
        QCOMPARE(page->selectedPageIndex(), 3);
        QCOMPARE(mpv(page)->seeks.last(), duration - 1);
        // It plays to the end at once, and is put back to the start, paused.
        QTRY_VERIFY_WITH_TIMEOUT(mpv(page)->seeks.last() == 0 && !page->player()->isPlaying(), 10000);
        QTRY_COMPARE(page->player()->position(), qint64(0));
        QCOMPARE(page->selectedPageIndex(), 3);
        QCOMPARE(page->markers(), markers);
        // Page 2 from its start.
        QTest::mouseClick(button(page, "zvSyncPrevious"), Qt::LeftButton);
        QTest::mouseClick(button(page, "zvSyncPrevious"), Qt::LeftButton);
        QCOMPARE(page->selectedPageIndex(), 1);
        QCOMPARE(mpv(page)->seeks.last(), qint64(1500));
        QTRY_VERIFY(page->player()->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(page->player()->position() > 1600, 10000);
    }

    // Completed, then played from a page: the completed state is reset first.
    void playAfterCompletion()
    {
        SyncManagerPage *page = open({{1, 0}, {2, 5800}, {3, 5850}, {4, 5900}});
        QVERIFY(page && !page->hasError());
        // Play the last bit to its end: with the end handler the player is back at 0, paused.
        QTest::mouseClick(button(page, "zvSyncNext"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(mpv(page)->seeks.last() == 0 && !page->player()->isPlaying(), 10000);
        QVERIFY(page->player()->processingState() != AudioPlayer::ProcessingState::completed);
        QTest::mouseClick(button(page, "zvSyncPrevious"), Qt::LeftButton);
        QCOMPARE(page->selectedPageIndex(), 0);
        QTRY_VERIFY(page->player()->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(page->player()->position() > 200, 10000);
    }

    void savingLocally()
    {
        SyncManagerPage *page = open({});
        QVERIFY(page && !page->hasError());
        const QString syncFile = _folder + QStringLiteral("/Book.sync.json");
        QCOMPARE(page->syncLocalPath().value_or(QString()), syncFile);
        QVERIFY(!QFile::exists(syncFile));
        QPushButton *save = button(page, "zvSyncSave");
        QCOMPARE(save->text(), SyncManagerPage::saveText);
        SaveButtonWatch watch(save);
        QSignalSpy saved(page, &SyncManagerPage::saveFinished);
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(saved.first().first().toBool(), true);
        QCOMPARE(watch.changes, (QStringList{QStringLiteral("disabled 保存中…"), QStringLiteral("enabled 保存 sync.json")}));
        QLabel *shown = notice(&_window->stack());
        QVERIFY(shown);
        QCOMPARE(shown->text(), SyncManagerPage::savedText);
        const QList<zvtest::SyncEntry> entries = zvtest::readSyncEntries(syncFile);
        QCOMPARE(entries.size(), 4);
        const qint64 d = page->audioDurationMs();
        QCOMPARE(entries.first(), (zvtest::SyncEntry{1, 0, startOf(page, 1) - 1}));
        QCOMPARE(entries.last(), (zvtest::SyncEntry{4, startOf(page, 3), d}));
        // The screen stays, the markers as they were.
        QCOMPARE(_window->navigator()->currentRoute()->page(), page);
    }

    // A failing write: the dialog with the failure's text; the button is back afterwards.
    void savingFails()
    {
        SyncManagerPage *page = open({{1, 0}, {2, 1500}, {3, 3000}, {4, 4500}});
        QVERIFY(page && !page->hasError());
        // A folder where the file should go: the write cannot replace it.
        const QString syncFile = _folder + QStringLiteral("/Book.sync.json");
        QVERIFY(QFile::remove(syncFile));
        QVERIFY(QDir().mkpath(syncFile));
        QPushButton *save = button(page, "zvSyncSave");
        SaveButtonWatch watch(save);
        QSignalSpy saved(page, &SyncManagerPage::saveFinished);
        QTest::mouseClick(save, Qt::LeftButton);
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = page->findChild<QMessageBox *>(QStringLiteral("zvSyncMessage"))) && box->isVisible());
        QCOMPARE(box->windowTitle(), QStringLiteral("保存失败"));
        QVERIFY2(box->text().startsWith(QStringLiteral("FileSystemException: ")), qPrintable(box->text()));
        // While the dialog is up the save is still running: no second save.
        QCOMPARE(save->text(), SyncManagerPage::savingText);
        QVERIFY(!save->isEnabled());
        QVERIFY(page->isSaving());
        QCOMPARE(saved.size(), 0);
        box->buttons().first()->click();
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(saved.first().first().toBool(), false);
        QCOMPARE(save->text(), SyncManagerPage::saveText);
        QVERIFY(save->isEnabled());
        QCOMPARE(watch.changes, (QStringList{QStringLiteral("disabled 保存中…"), QStringLiteral("enabled 保存 sync.json")}));
        QVERIFY(!notice(&_window->stack()));
    }

    // Leaving without saving (the changes dropped when asked): the file is as it was, the player
    // and the document are released.
    void closing()
    {
        SyncManagerPage *page = open({{1, 0}, {2, 1500}, {3, 3000}, {4, 4500}});
        QVERIFY(page && !page->hasError());
        const QString syncFile = _folder + QStringLiteral("/Book.sync.json");
        QFile before(syncFile);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray text = before.readAll();
        SyncTimeline *timeline = page->timeline();
        zvtest::dragAlong(timeline, {QPointF(timeline->widgetX(timeline->contentWidth() * 1500 / page->audioDurationMs()), 20),
                                     QPointF(timeline->widgetX(timeline->contentWidth() * 2000 / page->audioDurationMs()), 20)});
        QVERIFY(startOf(page, 1) != 1500);
        QTRY_VERIFY(page->player()->isPlaying());
        QPointer<AudioPlayer> player = page->player();
        QPointer<SyncManagerPage> guard = page;
        page->findChild<QWidget *>(QStringLiteral("zvSyncBack"))->setFocus();
        zvtest::press(Qt::Key_Return);
        QPushButton *drop = nullptr;
        QTRY_VERIFY((drop = page->findChild<QPushButton *>(QStringLiteral("zvSyncDrop"))) != nullptr);
        QCOMPARE(_window->navigator()->currentRoute()->name(), AppRoutes::syncManager);
        drop->click();
        QTRY_COMPARE(_window->navigator()->currentRoute()->name(), AppRoutes::home);
        QTRY_VERIFY(guard.isNull());
        QVERIFY(player.isNull());
        QFile after(syncFile);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), text);
    }
};

ZV_TEST_MAIN(TestSyncEditorPlayback)
#include "test_sync_editor_playback.moc"
