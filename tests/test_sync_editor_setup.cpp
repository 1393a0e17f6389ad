// The sync editor's set-up on local books: its route arguments, the failure texts, which audio
// it takes, the default markers, its own waveform cache, and the page thumbnails rendered
// through the reader's render cache under the editor's policy. The player is a double for the
// cases about markers and failures, libmpv elsewhere; PDFs and audio are real.

#include "support/reader_window.h"
#include "support/sync_editor_window.h"
#include "support/test_audio_player.h"
#include "support/test_books.h"
#include "support/test_support.h"

#include "core/route_names.h"
#include "widgets/navigator.h"
#include "pages/reader/page_render_cache.h"
#include "pages/reader/sync_manager_page.h"
#include "pages/reader/sync_page_strip.h"
#include "platform/pdf_renderer.h"
#include "widgets/horizontal_scroller.h"
#include "utils/json_io.h"
#include "data/services/source_file_helper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <chrono>

namespace {

// A player double whose opening reports the given duration.
SyncManagerPage::PlayerFactory doublePlayer(std::optional<qint64> durationMs, QString openFailure = {})
{
    // Both values are captured by copy, so the factory stays usable after this call has returned.
    // Duration and failure are set on the double before it is handed over, because the editor may
    // open audio as soon as it has the player.
    return [durationMs, openFailure](QObject *parent) -> AudioPlayer * {
        auto *player = new TestAudioPlayer(parent);
        player->setDurationOnOpen(durationMs);
        player->setOpenFailure(openFailure);
        return player;
    };
}

// The cast drops any part below a millisecond and does not round. An expected 667 for two thirds
// of a second therefore has to come rounded from the editor; 666.67 would read as 666 here.
QList<qint64> startsOf(const QList<PageMarker> &markers)
{
    QList<qint64> starts;
    for (const PageMarker &m : markers)
        starts << std::chrono::duration_cast<std::chrono::milliseconds>(m.startTime).count();
    return starts;
}

// Gives the empty string both when the label is absent and when it is hidden. A QWidget counts as
// visible only once its parents are shown, so the editor window must be up before this is called.
QString errorText(SyncManagerPage *page)
{
    auto *label = page->findChild<QLabel *>(QStringLiteral("zvSyncError"));
    return label && label->isVisible() ? label->text() : QString();
}

// Opening with WriteOnly truncates, so a file already there is replaced. A failing QVERIFY leaves
// only this helper: the failure is recorded, but the calling test runs on.
void touch(const QString &file, const QByteArray &bytes = "x")
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// Each case builds its own book folder inside one temporary directory and opens an editor on it.
// The data rows share nothing but that directory and the tone, so folder names are derived from
// the row's values to keep the books apart.
class TestSyncEditorSetup : public QObject {
    Q_OBJECT

private:
    // Removed with everything in it when the test object is destroyed, so the cases don't clean up
    // their book folders.
    QTemporaryDir _dir;
    QString _tone; // a short real mp3, copied where audio is needed

    // A folder holding Book.pdf of `pages` pages and its audio (unless audio is empty).
    QString makeBookFolder(const QString &name, int pages, const QStringList &audio = {QStringLiteral("Book.mp3")})
    {
        // The name should be new for each book: an existing folder is accepted as it is, and files
        // left in it by an earlier case stay there.
        const QString folder = _dir.filePath(name);
        QDir().mkpath(folder);
        zvtest::writePictureBook(folder + QStringLiteral("/Book.pdf"), pages);
        // Every listed file gets the same mp3 bytes whatever its extension, so a Book.wav made
        // here is a wav in name only. QFile::copy doesn't overwrite, so an audio file already in
        // the folder is kept.
        for (const QString &file : audio)
            QFile::copy(_tone, folder + QLatin1Char('/') + file);
        return folder;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _tone = _dir.filePath(QStringLiteral("tone.mp3"));
        // makeTone answers with an error text, empty on success. A failure here makes Qt Test skip
        // the test functions, which would otherwise run on books without audio.
        const QString made = zvtest::makeTone(_tone, 2.0);
        QVERIFY2(made.isEmpty(), qPrintable(made));
    }

    void routeArguments_data()
    {
        // The form picks the branch that builds the argument. In the fullPath and pdfPath rows it
        // is also the map key itself, so those names must match what the editor looks up.
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("expectedTitle"); // empty: the arguments are refused
        QTest::newRow("reader arguments with a title") << "args" << "小猫";
        QTest::newRow("reader arguments without a title") << "args-untitled" << "Book.pdf";
        QTest::newRow("map with path") << "path" << "地图";
        QTest::newRow("map with fullPath only") << "fullPath" << "Book.pdf";
        QTest::newRow("map with pdfPath only") << "pdfPath" << "Book.pdf";
        QTest::newRow("map without source") << "no-source" << "";
        QTest::newRow("map without a path") << "no-path" << "";
        QTest::newRow("a plain string") << "string" << "";
    }

    void routeArguments()
    {
        QFETCH(QString, form);
        QFETCH(QString, expectedTitle);
        const QString folder = makeBookFolder(QStringLiteral("args-") + form, 3);
        const SourceEntity source = zvtest::localFolderSource(folder);
        QVariant argument;
        QVariantMap map;
        if (form == QLatin1String("args")) {
            argument = QVariant::fromValue(ReaderPageArgs{source, QStringLiteral("/Book.pdf"), QStringLiteral("小猫")});
        } else if (form == QLatin1String("args-untitled")) {
            argument = QVariant::fromValue(ReaderPageArgs{source, QStringLiteral("/Book.pdf"), std::nullopt});
        } else if (form == QLatin1String("string")) {
            argument = QStringLiteral("/Book.pdf");
        } else {
            // The two incomplete maps lack one thing each: no-source still carries a path, and
            // no-path still carries the source. Each refusal can then be put down to the missing
            // key.
            if (form != QLatin1String("no-source"))
                map.insert(QStringLiteral("source"), QVariant::fromValue(source));
            // Of the maps, only this one has a title. The fullPath and pdfPath maps have none, and
            // the editor is expected to fall back to the file name, Book.pdf.
            if (form == QLatin1String("path")) {
                map.insert(QStringLiteral("path"), QStringLiteral("/Book.pdf"));
                map.insert(QStringLiteral("title"), QStringLiteral("地图"));
            } else if (form != QLatin1String("no-path") && form != QLatin1String("no-source")) {
                map.insert(form, QStringLiteral("/Book.pdf"));
            } else if (form == QLatin1String("no-source")) {
                map.insert(QStringLiteral("path"), QStringLiteral("/Book.pdf"));
            }
            argument = map;
        }
        zvtest::EditorWindow window(QSize(1200, 800), doublePlayer(2000));
        QVERIFY(window.exposed());
        SyncManagerPage *page = window.openEditor(argument);
        QVERIFY(page);
        // Refused arguments end in the error view, so the checks on title, pages and markers below
        // don't apply.
        if (expectedTitle.isEmpty()) {
            QVERIFY(page->hasError());
            QCOMPARE(errorText(page), QStringLiteral("未能获取到阅读参数"));
            return;
        }
        QVERIFY2(!page->hasError(), qPrintable(page->errorMessage().value_or(QString())));
        QCOMPARE(page->title().value_or(QString()), expectedTitle);
        QCOMPARE(page->pageCount(), 3);
        // The counter is checked twice: here as the page computes it, and next as the label shows
        // it. A label that was not refreshed after the PDF opened would fail only the second
        // check.
        QCOMPARE(page->counterText(), QStringLiteral("第 1 页 / 共 3 页"));
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("zvSyncCounter"))->text(), QStringLiteral("第 1 页 / 共 3 页"));
        // The folder has no sync file, so these are the default markers, one for each of the 3
        // pages.
        QCOMPARE(page->markers().size(), 3);
    }

    // The page count of a map stands until the PDF is open; 0 or none shows 10.
    void pageCountPlaceholder_data()
    {
        // A QVariant column can tell 0 from no value. The invalid QVariant() stands for a map
        // without the pageCount key, not for a key holding null.
        QTest::addColumn<QVariant>("pageCount");
        QTest::addColumn<bool>("pdfOpens");
        QTest::addColumn<QString>("counter");
        QTest::newRow("0, PDF broken") << QVariant(0) << false << "第 1 页 / 共 10 页";
        QTest::newRow("none, PDF broken") << QVariant() << false << "第 1 页 / 共 10 页";
        QTest::newRow("7, PDF broken") << QVariant(7) << false << "第 1 页 / 共 7 页";
        QTest::newRow("0, PDF of 3 pages") << QVariant(0) << true << "第 1 页 / 共 3 页";
        QTest::newRow("7, PDF of 3 pages") << QVariant(7) << true << "第 1 页 / 共 3 页";
    }

    void pageCountPlaceholder()
    {
        QFETCH(QVariant, pageCount);
        QFETCH(bool, pdfOpens);
        QFETCH(QString, counter);
        // Both 0 and the invalid variant give toInt() 0, so the first two rows share the folder
        // count-0-0. That does no harm: the PDF is written again and then replaced by junk each
        // time, and both rows want the same audio.
        const QString folder = makeBookFolder(QStringLiteral("count-%1-%2").arg(pageCount.toInt()).arg(pdfOpens), 3);
        if (!pdfOpens) {
            QFile::remove(folder + QStringLiteral("/Book.pdf"));
            touch(folder + QStringLiteral("/Book.pdf"), "not a pdf at all");
        }
        QVariantMap map{{QStringLiteral("source"), QVariant::fromValue(zvtest::localFolderSource(folder))},
                        {QStringLiteral("path"), QStringLiteral("/Book.pdf")}};
        // The key is left out for the invalid variant, so the row exercises a map that never
        // mentions a page count.
        if (pageCount.isValid())
            map.insert(QStringLiteral("pageCount"), pageCount);
        zvtest::EditorWindow window(QSize(1200, 800), doublePlayer(2000));
        SyncManagerPage *page = window.openEditor(map);
        QVERIFY(page);
        QCOMPARE(page->hasError(), !pdfOpens);
        // The label is looked up without asking whether it is visible, because with a broken PDF
        // the error view is up. The placeholder must still stand in it: 7 stays 7, while 0 or none
        // reads 10.
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("zvSyncCounter"))->text(), counter);
    }

    // Where a failed set-up ends: the error view with the failure's kind and message.
    void failureTexts_data()
    {
        // The expected text is compared as a prefix. The "not a PDF" row can therefore stop after
        // the exception's kind and leave the rest of the message open.
        QTest::addColumn<QString>("sourceType");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("openFailure");
        QTest::addColumn<QString>("expected"); // "{root}" stands for the source's folder
        QTest::newRow("local file missing") << "local_custom" << "/books/Story.PDF" << ""
                                            << "初始化失败：FileSystemException: 本地文件不存在(pdf): {root}/books/Story.PDF";
        QTest::newRow("unsupported source type") << "ftp" << "/books/Story.pdf" << ""
                                                 << "初始化失败：UnsupportedError: 暂不支持的 source.type: ftp";
        // This row uses the valid Book.pdf with its Book.mp3 present, so the player's refusal is
        // the only thing left to fail.
        QTest::newRow("audio cannot be opened") << "local_custom" << "/Book.pdf" << "坏音频"
                                                << "初始化失败：AudioPlayerException: 坏音频";
        // Junk.pdf has a Junk.mp3 beside it. Without that file the case could end as a book
        // without audio and not as a broken PDF.
        QTest::newRow("not a PDF") << "local_custom" << "/Junk.pdf" << "" << "初始化失败：PdfException: ";
    }

    void failureTexts()
    {
        QFETCH(QString, sourceType);
        QFETCH(QString, path);
        QFETCH(QString, openFailure);
        QFETCH(QString, expected);
        // The folder is named by the character code of the tag's first letter: "local file
        // missing" gives fail-108. The four tags begin with l, u, a and n; a further row needs
        // another first letter to get a folder of its own.
        const QString folder = makeBookFolder(QStringLiteral("fail-") + QString::number(QTest::currentDataTag()[0]), 2,
                                              {QStringLiteral("Book.mp3"), QStringLiteral("Junk.mp3")});
        touch(folder + QStringLiteral("/Junk.pdf"), "%PDF-nothing");
        SourceEntity source = zvtest::localFolderSource(folder);
        // Only the type is changed, after the source was built on a real folder, so the ftp row
        // differs from a working source in nothing else.
        source.type = sourceType;
        // The capture has to exist before the editor opens, since the message is printed during
        // the set-up.
        zvtest::ConsoleCapture console;
        zvtest::EditorWindow window(QSize(1200, 800), doublePlayer(2000, openFailure));
        SyncManagerPage *page = window.openEditor(ReaderPageArgs{source, path, std::nullopt});
        QVERIFY(page);
        QVERIFY(page->hasError());
        // The temporary folder's path is known only at run time, so the data rows carry a
        // placeholder for it.
        expected.replace(QStringLiteral("{root}"), folder);
        QVERIFY2(errorText(page).startsWith(expected), qPrintable(errorText(page)));
        QVERIFY(console.contains(QStringLiteral("SyncManager 初始化异常: ")));
        // The paths were derived before anything failed.
        if (path == QLatin1String("/books/Story.PDF")) {
            // Neither the book nor its audio exists in this row. The .mp3 path is thus the
            // provisional one, derived from the PDF's name and not found on disk.
            QCOMPARE(page->syncRemotePath().value_or(QString()), QStringLiteral("/books/Story.sync.json"));
            QCOMPARE(page->audioLogicalPath().value_or(QString()), QStringLiteral("/books/Story.mp3"));
        }
    }

    // These rules are static functions, so they are checked without a window or files. The two
    // differ on purpose in the rows: the sync path is normalised, while the audio path keeps the
    // folder part as given.
    void nameRules_data()
    {
        QTest::addColumn<QString>("pdfPath");
        QTest::addColumn<QString>("syncPath");
        QTest::addColumn<QString>("audioPath");
        QTest::newRow("upper-case extension") << "/books/Story.PDF" << "/books/Story.sync.json" << "/books/Story.mp3";
        QTest::newRow("dots in the name") << "/a.b.pdf" << "/a.b.sync.json" << "/a.b.mp3";
        // Each doubled backslash is one character in the path. It becomes a slash in the sync path
        // and survives in the audio path.
        QTest::newRow("backslashes") << "/x\\y/Book.pdf" << "/x/y/Book.sync.json" << "/x\\y/Book.mp3";
        // A bare file name gets "./" in front for the sync file but not for the audio.
        QTest::newRow("no folder") << "Book.pdf" << "./Book.sync.json" << "Book.mp3";
    }

    void nameRules()
    {
        QFETCH(QString, pdfPath);
        QFETCH(QString, syncPath);
        QFETCH(QString, audioPath);
        QCOMPARE(SyncManagerPage::siblingWithSuffix(pdfPath, QStringLiteral(".sync.json")), syncPath);
        QCOMPARE(SyncManagerPage::provisionalAudioPath(pdfPath), audioPath);
    }

    // The first of .mp3 .m4a .m4b .aac .wav .flac beside the book is the audio.
    void audioDetection_data()
    {
        // In the rows with several files the expected one is created last, so neither creation
        // order nor taking the first file listed would give the right answer.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");
        QTest::newRow("m4a before wav") << QStringList{"Book.wav", "Book.m4a"} << "Book.m4a";
        QTest::newRow("mp3 first") << QStringList{"Book.flac", "Book.m4a", "Book.mp3"} << "Book.mp3";
        QTest::newRow("m4b before aac") << QStringList{"Book.aac", "Book.m4b"} << "Book.m4b";
        QTest::newRow("wav before flac") << QStringList{"Book.flac", "Book.wav"} << "Book.wav";
        QTest::newRow("flac alone") << QStringList{"Book.flac"} << "Book.flac";
        // Other.mp3 has the preferred extension but the wrong base name. Matching by extension
        // alone would pick it.
        QTest::newRow("another book's audio is not taken") << QStringList{"Other.mp3", "Book.aac"} << "Book.aac";
    }

    void audioDetection()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        const QString folder = makeBookFolder(QStringLiteral("audio-") + files.join(QLatin1Char('-')), 2, files);
        zvtest::EditorWindow window(QSize(1200, 800), doublePlayer(2000));
        SyncManagerPage *page =
            window.openEditor(ReaderPageArgs{zvtest::localFolderSource(folder), QStringLiteral("/Book.pdf"), std::nullopt});
        QVERIFY(page);
        QVERIFY(!page->hasError());
        // The same choice is checked in three places: the file on disk, the path inside the source
        // with its leading slash, and below it the target the player was really told to open.
        QCOMPARE(page->audioLocalPath().value_or(QString()), folder + QLatin1Char('/') + expected);
        QCOMPARE(page->audioLogicalPath().value_or(QString()), QLatin1Char('/') + expected);
        auto *player = qobject_cast<TestAudioPlayer *>(page->player());
        QCOMPARE(player->openedTarget(), folder + QLatin1Char('/') + expected);
    }

    void noAudioClosesTheEditor()
    {
        // The explicit empty list replaces the default argument, which would have put a Book.mp3
        // beside the book.
        const QString folder = makeBookFolder(QStringLiteral("silent"), 2, {});
        zvtest::EditorWindow window(QSize(1200, 800), doublePlayer(2000));
        // A QPointer, because confirming the message closes the editor and deletes the page. It
        // turns null then, which the last check waits for; a plain pointer would dangle.
        QPointer<SyncManagerPage> page =
            window.openEditor(ReaderPageArgs{zvtest::localFolderSource(folder), QStringLiteral("/Book.pdf"), std::nullopt});
        QVERIFY(page);
        QMessageBox *box = nullptr;
        // The macro evaluates the whole expression again on each poll, so the lookup is repeated
        // until the dialog exists and is shown, and box keeps the last result.
        QTRY_VERIFY((box = page->findChild<QMessageBox *>(QStringLiteral("zvSyncMessage"))) && box->isVisible());
        QCOMPARE(box->windowTitle(), QStringLiteral("提示"));
        QCOMPARE(box->text(), QStringLiteral("没有音频文件"));
        // The editor must still be the current route while the message is open; it leaves only
        // after the button is pressed.
        QCOMPARE(window.navigator()->currentRoute()->name(), AppRoutes::syncManager);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->buttons().first()->text(), QStringLiteral("确定"));
        box->buttons().first()->click();
        // The route changes first and the page object may go later, so the two are waited for
        // separately.
        QTRY_COMPARE(window.navigator()->currentRoute()->name(), AppRoutes::home);
        QTRY_VERIFY(page.isNull());
    }

    void defaultMarkers_data()
    {
        // Page i starts at i * duration / pages, rounded to the nearest millisecond: 95000 / 10
        // puts page index 3 at 28500, and 1000 / 3 gives 333 and, from 666.67, 667. A duration of
        // -1 stands for unknown, where all pages start at 0.
        QTest::addColumn<int>("pages");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<QList<qint64>>("starts");
        QTest::newRow("10 pages, 95 s") << 10 << qint64(95000)
                                        << QList<qint64>{0, 9500, 19000, 28500, 38000, 47500, 57000, 66500, 76000, 85500};
        QTest::newRow("3 pages, 1 s") << 3 << qint64(1000) << QList<qint64>{0, 333, 667};
        QTest::newRow("duration unknown") << 3 << qint64(-1) << QList<qint64>{0, 0, 0};
    }

    void defaultMarkers()
    {
        QFETCH(int, pages);
        QFETCH(qint64, durationMs);
        QFETCH(QList<qint64>, starts);
        const QString folder = makeBookFolder(QStringLiteral("defaults-%1-%2").arg(pages).arg(durationMs), pages);
        // The row's -1 is turned into an empty optional here, so the player reports no duration
        // and never a negative one.
        zvtest::EditorWindow window(QSize(1200, 800),
                                    doublePlayer(durationMs < 0 ? std::nullopt : std::optional<qint64>(durationMs)));
        SyncManagerPage *page =
            window.openEditor(ReaderPageArgs{zvtest::localFolderSource(folder), QStringLiteral("/Book.pdf"), std::nullopt});
        QVERIFY(page);
        QVERIFY(!page->hasError());
        QCOMPARE(startsOf(page->markers()), starts);
        for (int i = 0; i < pages; ++i)
            QCOMPARE(page->markers().at(i).pageIndex, i);
        // The local sync path is beside the book, and nothing was written there.
        QCOMPARE(page->syncLocalPath().value_or(QString()), folder + QStringLiteral("/Book.sync.json"));
        // Opening a book must not leave a sync file behind. One written here would be read as real
        // markers at the next opening.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Book.sync.json")));
    }

    // A sync file beside the book gives the markers (the editor's lenient rules).
    void markersFromTheSyncFile()
    {
        const QString folder = makeBookFolder(QStringLiteral("synced"), 4);
        // The entries are out of order, count pages from 1, and name a page 9 that a book of 4
        // pages lacks, at 40000 ms in audio of 2000 ms. The markers come out sorted by page index
        // from 0, the last being index 3 at 1999, one millisecond before the end.
        zvtest::writeSyncFile(folder + QStringLiteral("/Book.sync.json"), {{1, 0}, {3, 1200}, {2, 800}, {9, 40000}}, 2000);
        zvtest::EditorWindow window(QSize(1200, 800), doublePlayer(2000));
        SyncManagerPage *page =
            window.openEditor(ReaderPageArgs{zvtest::localFolderSource(folder), QStringLiteral("/Book.pdf"), std::nullopt});
        QVERIFY(page);
        // The parentheses around the list are needed: the preprocessor would otherwise split the
        // macro's arguments at the commas inside the braces.
        QCOMPARE(startsOf(page->markers()), (QList<qint64>{0, 800, 1200, 1999}));
        QList<int> pages;
        for (const PageMarker &m : page->markers())
            pages << m.pageIndex;
        QCOMPARE(pages, (QList<int>{0, 1, 2, 3}));
    }

    // The editor keeps its own waveform in the cache and never recomputes it while it is there
    // (readable and not older than the audio).
    void waveCache()
    {
        const QString folder = makeBookFolder(QStringLiteral("wave"), 2);
        const SourceEntity source = zvtest::localFolderSource(folder, 77);
        const QString cacheFile = SourceFileHelper::cacheFileFor(source, QStringLiteral("/Book.wave.json"));
        // A cache file left from an earlier run would be taken as it is, and the first opening
        // would then prove nothing about computing the waveform.
        QFile::remove(cacheFile);
        const ReaderPageArgs args{source, QStringLiteral("/Book.pdf"), std::nullopt};
        {
            // The inner scope destroys this window and its editor before the cache file is
            // swapped, so the second opening starts afresh.
            zvtest::EditorWindow window(QSize(1200, 800), doublePlayer(2000));
            SyncManagerPage *page = window.openEditor(args);
            QVERIFY(page && !page->hasError());
            QVERIFY(page->waveData());
            QCOMPARE(page->waveData()->peaks.size(), 800);
            QVERIFY(QFileInfo(cacheFile).size() > 0);
            // Not the analysis file beside the audio.
            QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Book.wave.json")));
            // The loudest peak is exactly 1, so the stored peaks are relative to the recording's
            // own maximum.
            QCOMPARE(*std::max_element(page->waveData()->peaks.begin(), page->waveData()->peaks.end()), 1.0);
        }
        // A readable cache with no peaks is planted after the audio was made, so it is not older
        // than it. The tone itself yields 800 peaks; an empty waveform in the next editor can only
        // come from this file.
        JsonIo::writeFile(cacheFile, Json::parse(R"({"peaks": []})"));
        const QDateTime written = QFileInfo(cacheFile).lastModified();
        {
            zvtest::EditorWindow window(QSize(1200, 800), doublePlayer(2000));
            SyncManagerPage *page = window.openEditor(args);
            QVERIFY(page && !page->hasError());
            QVERIFY(page->waveData());
            QVERIFY(page->waveData()->peaks.isEmpty());
            // An unchanged time stamp shows that the cache was read and not written again.
            QCOMPARE(QFileInfo(cacheFile).lastModified(), written);
            QCOMPARE(QFile(cacheFile).size(), QFileInfo(cacheFile).size());
        }
        // Audio that gives no peaks: the timeline has none, nothing is written.
        QFile::remove(cacheFile);
        QFile::remove(folder + QStringLiteral("/Book.mp3"));
        // The player double opens this junk without complaint, so the set-up succeeds and only the
        // waveform analysis comes up empty.
        touch(folder + QStringLiteral("/Book.mp3"), "no audio in here");
        zvtest::ConsoleCapture console;
        zvtest::EditorWindow window(QSize(1200, 800), doublePlayer(2000));
        SyncManagerPage *page = window.openEditor(args);
        QVERIFY(page && !page->hasError());
        // The data must be present but empty: a finished analysis without peaks differs from no
        // waveform at all.
        QVERIFY(page->waveData() && page->waveData()->peaks.isEmpty());
        QVERIFY(!QFileInfo::exists(cacheFile));
        QVERIFY(console.contains(QStringLiteral("波形分析结果为空")));
    }

    void thumbnailSizes_data()
    {
        QTest::addColumn<QSizeF>("pagePoints");
        QTest::addColumn<QSizeF>("box"); // width x height in pixels
        QTest::addColumn<QSize>("expected");
        // The smaller scale wins: 632/600 = 1.053 against 1000/800 = 1.25. The height is 800 *
        // 1.053 = 842.67, cut down to 842 and not rounded.
        QTest::newRow("portrait 600x800 in 632x1000") << QSizeF(600, 800) << QSizeF(632, 1000) << QSize(632, 842);
        QTest::newRow("square in 3000x3000") << QSizeF(500, 500) << QSizeF(3000, 3000) << QSize(2000, 2000);
        QTest::newRow("landscape in a tall box") << QSizeF(1000, 500) << QSizeF(400, 1000) << QSize(400, 200);
        QTest::newRow("no substitute for a box of 0") << QSizeF(600, 800) << QSizeF(0, 0) << QSize(1, 1);
        // The scale 3000/5000 = 0.6 gives 0.6 x 3000. The width is raised to 1 first, then the
        // height is limited to 2000, and the width stays 1.
        QTest::newRow("limit applied after the raise") << QSizeF(1, 5000) << QSizeF(3000, 3000) << QSize(1, 2000);
    }

    void thumbnailSizes()
    {
        QFETCH(QSizeF, pagePoints);
        QFETCH(QSizeF, box);
        QFETCH(QSize, expected);
        // The function takes the height before the width, while the box column holds width x
        // height. Swapping them would still compile.
        QCOMPARE(PageRenderCache::renderSizeFor(pagePoints, box.height(), box.width(), RenderPolicy::syncEditor()),
                 expected);
    }

    // Only the tiles in view (and next to it) are rendered, at the strip's box; the cache keeps
    // the 100 nearest the selected page.
    void thumbnailsInViewOnly()
    {
        // One page more than the cache holds, so that the last part of the test forces exactly one
        // page out.
        const QString folder = makeBookFolder(QStringLiteral("thumbs"), 101);
        zvtest::EditorWindow window(QSize(1216, 800), doublePlayer(60000));
        SyncManagerPage *page =
            window.openEditor(ReaderPageArgs{zvtest::localFolderSource(folder), QStringLiteral("/Book.pdf"), std::nullopt});
        QVERIFY(page && !page->hasError());
        SyncPageStrip *strip = page->pageStrip();
        PageRenderCache *cache = page->renderCache();
        QTRY_VERIFY(cache->cachedPages().contains(1) && cache->cachedPages().contains(3));
        QTRY_VERIFY(!strip->isWaiting());
        // The extra wait gives renders that should not happen time to appear before the upper
        // bound is checked.
        QTest::qWait(100);
        // Cached pages count from 1, whereas selectedPageIndex() counts from 0. Keep the two apart
        // in the checks below.
        for (int p : cache->cachedPages())
            QVERIFY2(p >= 1 && p <= 4, qPrintable(QString::number(p)));
        // Together with the page range above, this also rules out rendering the same tile again
        // and again.
        QVERIFY(cache->renderJobCount() <= 4);
        const QSize size = PageRenderCache::renderSizeFor(QSizeF(300, 400), strip->boxHeight(), strip->boxWidth(),
                                                          RenderPolicy::syncEditor());
        QCOMPARE(QSize(cache->cached(1)->width, cache->cached(1)->height), size);
        // The cache keeps JPEGs only.
        QVERIFY(cache->cached(1)->image.isNull());
        QVERIFY(!cache->cached(1)->jpeg.isEmpty());

        // Far into the book: the tiles around page 60 come, not the ones passed on the way.
        const int before = cache->renderJobCount();
        // 2.5 tile widths is the middle of the third tile, page index 2 while the strip is
        // unscrolled. The 19 key presses then lead to index 2 + 19 = 21.
        QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(int(strip->tileWidth() * 2.5), strip->height() / 2));
        QTRY_COMPARE(page->selectedPageIndex(), 2);
        for (int step = 0; step < 19; ++step)
            zvtest::press(Qt::Key_Right);
        QTRY_COMPARE(page->selectedPageIndex(), 21);
        QTRY_VERIFY(cache->cachedPages().contains(21) && cache->cachedPages().contains(22));
        QTRY_VERIFY(!strip->isWaiting());
        // The bound covers the whole way from index 2 to 21, with the tiles beside the view
        // included.
        QVERIFY2(cache->renderJobCount() - before < 30, qPrintable(QString::number(cache->renderJobCount() - before)));

        // 101 thumbnails with page 1 selected: page 101 is the one dropped.
        QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(int(strip->tileWidth() * 0.5), strip->height() / 2));
        QTRY_COMPARE(page->selectedPageIndex(), 20);
        while (page->selectedPageIndex() > 0)
            zvtest::press(Qt::Key_Left);
        QTRY_VERIFY(!strip->scroller()->isAnimating());
        for (int p = 1; p <= 101; ++p)
            cache->renderPageImage(p, strip->boxHeight(), strip->boxWidth());
        // The cache can reach 100 pages before page 101 is done. Waiting until 101 is no longer
        // pending makes sure it was handled and dropped, not merely late. With page 1 selected it
        // is 100 pages away, the farthest of all.
        QTRY_VERIFY_WITH_TIMEOUT(!cache->isPending(101) && cache->cachedPages().size() == 100, 60000);
        QVERIFY(!cache->cachedPages().contains(101));
        QVERIFY(cache->cachedPages().contains(100));
    }
};

// Supplies the program's entry point for this class. The moc file is included after it because a
// Q_OBJECT class defined in a .cpp file needs its generated code in the same file.
ZV_TEST_MAIN(TestSyncEditorSetup)
#include "test_sync_editor_setup.moc"
