/*
 * Runs ThumbnailHelper and PdfRenderer on PDF files written on the spot and checks the resulting
 * paths, pictures, console lines and folder permissions. init points the temporary and cache
 * locations at a fresh folder and cleanup puts them back, so every path under the cache has to be
 * worked out between the two. The thumbnail cases await ensurePdfThumbnail under a ConsoleCapture,
 * then compare what was printed and what lies on disk. Its failures are read from the console,
 * since no exception is expected to leave it; the last case calls PdfRenderer directly, where a
 * failure arrives as an AppError.
 */
#include "support/test_books.h"
#include "support/test_support.h"

#include "data/services/thumbnail_helper.h"
#include "platform/pdf_renderer.h"
#include "utils/app_error.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace {

// Type and name are the same for every id, so two sources built here differ in nothing but the id.
SourceEntity sourceWithId(qint64 id)
{
    SourceEntity s;
    s.id = id;
    s.type = QStringLiteral("local");
    s.name = QStringLiteral("本地书库");
    return s;
}


// The whole success line, compared for equality by the callers. thumbnailFolderIsPrivate repeats
// the prefix as its own literal, so a change of wording has to be made in both places.
QString thumbLine(const QString &thumbPath)
{
    return QStringLiteral("ThumbnailHelper: 缩略图已生成 -> ") + thumbPath;
}

} // namespace

// Qt Test pairs each slot ending in _data with the slot of the same name and runs init and cleanup
// around every row, so rows share no folders.
class TestThumbnailHelper : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _work;
    // Holds both redirected locations: the folder itself stands in for TMPDIR, its "cache"
    // subfolder for XDG_CACHE_HOME. Books go to _work instead, which keeps them apart from
    // anything the code under test creates here.
    std::unique_ptr<QTemporaryDir> _tmp;
    // Values from before init, kept so that cleanup can put them back.
    QByteArray _oldTmp;
    QByteArray _oldCache;

    // The thumbnails' folder: in the user's own cache folder.
    static QString thumbsDir()
    {
        // Resolved at each call and not stored, because the cache location follows XDG_CACHE_HOME,
        // which init changes for every row. Asking for the path creates nothing.
        return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("thumbs"));
    }

private slots:
    // Each test gets its own temporary and cache folders, so the "thumbs" folder starts absent.
    void init()
    {
        _work = std::make_unique<QTemporaryDir>();
        _tmp = std::make_unique<QTemporaryDir>();
        // Read before the override below; the other way round, cleanup would restore the temporary
        // path.
        _oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(_tmp->path()));
        _oldCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(_tmp->filePath(QStringLiteral("cache"))));
    }

    void cleanup()
    {
        // The environment goes back first, so it no longer names the folder by the time _tmp
        // deletes it.
        qputenv("TMPDIR", _oldTmp);
        qputenv("XDG_CACHE_HOME", _oldCache);
        _tmp.reset();
        _work.reset();
    }

    void keys_data()
    {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");
        // The expected keys are fixed strings, so any change to how a key is built fails here;
        // such a change would also leave existing thumbnails under names that are no longer looked
        // up.
        QTest::newRow("id 1") << qint64(1) << "/x.pdf" << "92e8e3439bffa9ca64356111e438d776";
        // Paths are taken as they are: "x.pdf" and "/x.pdf" in the same source give different
        // keys.
        QTest::newRow("no leading slash") << qint64(1) << "x.pdf" << "2770a81f8634ca088b58d73ba2c26c74";
        QTest::newRow("other source") << qint64(2) << "/x.pdf" << "40b25eae7ee07295da7b39eaa47e716e";
        QTest::newRow("utf-8 path") << qint64(42) << "/书/小猫 故事.pdf" << "3f2520a2f6871139ec1b3bb4018dbbfb";
    }

    void keys()
    {
        QFETCH(qint64, id);
        QFETCH(QString, path);
        QFETCH(QString, key);
        QCOMPARE(ThumbnailHelper::buildThumbKey(sourceWithId(id), path), key);

        const QString thumbs = thumbsDir();
        // Proves that the redirection works before anything is created; otherwise the test would
        // be writing to the user's real cache.
        QVERIFY(thumbs.startsWith(_tmp->filePath(QStringLiteral("cache")) + QLatin1Char('/')));
        QVERIFY(!QFileInfo::exists(thumbs));
        const QString file = ThumbnailHelper::getBookThumbPath(sourceWithId(id), path);
        QCOMPARE(file, thumbs + QStringLiteral("/thumb_") + key + QStringLiteral(".png"));
        QVERIFY(QFileInfo(thumbs).isDir()); // made on demand
        QVERIFY(!QFileInfo::exists(file));  // the picture itself only once the book is opened
    }

    void rendersFirstPageAt400Wide_data()
    {
        QTest::addColumn<QSizeF>("firstPage");
        QTest::addColumn<QSize>("expected");
        // The width is fixed and the height follows the page: 400 * 800 / 600 = 533.3, giving 533.
        QTest::newRow("portrait") << QSizeF(600, 800) << QSize(400, 533);
        QTest::newRow("landscape") << QSizeF(800, 600) << QSize(400, 300);
        // 400 * 842 / 595 = 566.05, giving 566.
        QTest::newRow("A4") << QSizeF(595, 842) << QSize(400, 566);
    }

    void rendersFirstPageAt400Wide()
    {
        QFETCH(QSizeF, firstPage);
        QFETCH(QSize, expected);
        const QString pdf = _work->filePath(QStringLiteral("书.pdf"));
        // A second page of another shape must not change the picture.
        zvtest::writeMarkedPdf(pdf, {firstPage, QSizeF(300, 300)});
        const SourceEntity src = sourceWithId(3);
        // The key comes from the book's path within its source, not from where the PDF lies on
        // disk, so the two paths passed to ensurePdfThumbnail may differ.
        const QString thumb = ThumbnailHelper::getBookThumbPath(src, QStringLiteral("/dir/书.pdf"));

        zvtest::ConsoleCapture console;
        zvtest::await(ThumbnailHelper::ensurePdfThumbnail(pdf, QStringLiteral("/dir/书.pdf"), src));
        // Comparing the whole list also fails on any extra line.
        QCOMPARE(console.lines(), QStringList{thumbLine(thumb)});

        // Naming the format makes the load fail if the file holds anything but a PNG.
        QImage image(thumb, "PNG");
        QVERIFY(!image.isNull());
        // Had the second, square page been drawn, the size would be 400 x 400.
        QCOMPARE(image.size(), expected);
        // Content on white paper, not on transparency.
        const QColor paper = image.pixelColor(expected.width() - 5, expected.height() - 5);
        QCOMPARE(paper.alpha(), 255);
        QVERIFY2(paper.red() > 245 && paper.green() > 245 && paper.blue() > 245, qPrintable(paper.name()));
        // The marked page is red in its top-left corner, so this also catches a picture that is
        // flipped or shifted. The loose limits leave room for smoothing.
        const QColor mark = image.pixelColor(10, 10);
        QVERIFY2(mark.red() > 200 && mark.green() < 60 && mark.blue() < 60, qPrintable(mark.name()));

        // Qt PDF ran on the render thread, not on this (UI) thread.
        QCOMPARE(PdfRenderer::lastCallThread(), PdfRenderer::renderExecutor().thread());
        // Needed beside the check above, which alone would still pass if the executor lived on
        // this thread.
        QVERIFY(PdfRenderer::lastCallThread() != QThread::currentThread());
    }

    // Pages of hostile shapes: the picture stays 400 wide and within the budget, a very tall
    // page shows its top, a very wide one a thin strip, a page without size its default paper.
    void oddPagesStayWithinTheBudget_data()
    {
        QTest::addColumn<QSizeF>("firstPage");
        QTest::addColumn<QSize>("expected");
        // In proportion the height would be 400 * 14400 / 3 = 1,920,000 pixels, so the cap
        // decides.
        QTest::newRow("tall 3 x 14400") << QSizeF(3, 14400) << QSize(400, ThumbnailHelper::maxThumbHeight);
        // 400 * 301 / 100 = 1204, just past the cap: four rows are cut off and the width stays
        // 400, so the page is cropped and not shrunk.
        QTest::newRow("just over three times as tall") << QSizeF(100, 301) << QSize(400, 1200);
        // 400 * 3 / 14400 is about 0.08, which would leave no pixel row at all; the lower limit on
        // a side takes over.
        QTest::newRow("wide 14400 x 3") << QSizeF(14400, 3) << QSize(400, PdfRenderer::minRenderSide);
        QTest::newRow("0 x 0 (default paper)") << QSizeF(0, 0) << QSize(400, 517);
    }

    void oddPagesStayWithinTheBudget()
    {
        QFETCH(QSizeF, firstPage);
        QFETCH(QSize, expected);
        const QString pdf = _work->filePath(QStringLiteral("odd.pdf"));
        zvtest::writeRawMarkedPdf(pdf, {firstPage});
        const SourceEntity src = sourceWithId(5);
        const QString thumb = ThumbnailHelper::getBookThumbPath(src, QStringLiteral("/odd.pdf"));
        zvtest::ConsoleCapture console;
        zvtest::await(ThumbnailHelper::ensurePdfThumbnail(pdf, QStringLiteral("/odd.pdf"), src));
        QCOMPARE(console.lines(), QStringList{thumbLine(thumb)});
        const QImage image(thumb, "PNG");
        QCOMPARE(image.size(), expected);
        // Leaves out the thin strip, which is too low for the sample points, and the page without
        // a size, for which only the picture's size is checked.
        if (expected.height() >= 100 && !firstPage.isEmpty()) {
            // The top of the page: its red mark in the top-left corner, paper to the right.
            const QColor mark = image.pixelColor(5, 5);
            QVERIFY2(mark.red() > 200 && mark.green() < 60 && mark.blue() < 60, qPrintable(mark.name()));
            const QColor paper = image.pixelColor(expected.width() - 5, expected.height() - 5);
            QVERIFY2(paper.red() > 245 && paper.green() > 245 && paper.blue() > 245, qPrintable(paper.name()));
        }
    }

    // A book whose thumbnail failed is not tried again in this session, unless its file changes.
    void failedThumbnailIsNotRetried()
    {
        const QString pdf = _work->filePath(QStringLiteral("bad.pdf"));
        QFile bad(pdf);
        QVERIFY(bad.open(QIODevice::WriteOnly));
        // Starts like a PDF but has no objects, so the file exists and the failure comes from
        // opening it as a document.
        bad.write("%PDF-1.4 no objects here");
        bad.close();
        const SourceEntity src = sourceWithId(6);
        const QString thumb = ThumbnailHelper::getBookThumbPath(src, QStringLiteral("/bad.pdf"));
        zvtest::ConsoleCapture console;
        zvtest::await(ThumbnailHelper::ensurePdfThumbnail(pdf, QStringLiteral("/bad.pdf"), src));
        QCOMPARE(console.lines().size(), 1);
        QVERIFY2(console.lines().first().startsWith(QStringLiteral("ThumbnailHelper: 生成缩略图失败: ")),
                 qPrintable(console.lines().first()));
        // Drops the first failure's line, so the empty list below speaks for the three repeats
        // alone.
        console.clear();
        for (int i = 0; i < 3; ++i)
            zvtest::await(ThumbnailHelper::ensurePdfThumbnail(pdf, QStringLiteral("/bad.pdf"), src));
        // Silence is the sign that no new attempt was made: a fresh failure would have printed its
        // line again.
        QCOMPARE(console.lines(), QStringList{});
        QVERIFY(!QFileInfo::exists(thumb));

        // The same name, now a good book: drawn at once.
        zvtest::writeMarkedPdf(pdf, {QSizeF(600, 800)});
        // Path, source and key are those of the failed book; only the file's content has changed,
        // and that has to be enough to lift the block.
        zvtest::await(ThumbnailHelper::ensurePdfThumbnail(pdf, QStringLiteral("/bad.pdf"), src));
        QCOMPARE(console.lines(), QStringList{thumbLine(thumb)});
        QCOMPARE(QImage(thumb, "PNG").size(), QSize(400, 533));
    }

    void everyOpeningRendersAgain()
    {
        const QString pdf = _work->filePath(QStringLiteral("a.pdf"));
        zvtest::writeMarkedPdf(pdf, {QSizeF(600, 800)});
        const SourceEntity src = sourceWithId(1);
        const QString thumb = ThumbnailHelper::getBookThumbPath(src, QStringLiteral("/a.pdf"));
        // The first run puts a valid picture in place, so the second starts with a thumbnail
        // already there. A helper that skipped existing files would fail the checks below.
        zvtest::await(ThumbnailHelper::ensurePdfThumbnail(pdf, QStringLiteral("/a.pdf"), src));
        // Spoil the file: the next opening writes it anew.
        QFile spoiled(thumb);
        QVERIFY(spoiled.open(QIODevice::WriteOnly | QIODevice::Truncate));
        spoiled.write("not a png");
        spoiled.close();
        // A newer book under the same key replaces the picture too.
        zvtest::writeMarkedPdf(pdf, {QSizeF(800, 600)});
        zvtest::ConsoleCapture console;
        zvtest::await(ThumbnailHelper::ensurePdfThumbnail(pdf, QStringLiteral("/a.pdf"), src));
        QCOMPARE(console.lines(), QStringList{thumbLine(thumb)});
        QCOMPARE(QImage(thumb, "PNG").size(), QSize(400, 300));
        // The same path in another source is another picture.
        QVERIFY(ThumbnailHelper::getBookThumbPath(sourceWithId(2), QStringLiteral("/a.pdf")) != thumb);
    }

    void failuresEndQuietly()
    {
        const SourceEntity src = sourceWithId(9);
        // This call also creates the folder, without which opening the earlier file for writing
        // would fail.
        const QString thumb = ThumbnailHelper::getBookThumbPath(src, QStringLiteral("/b.pdf"));
        QFile earlier(thumb);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier picture");
        earlier.close();

        // A missing file: one line, nothing written.
        const QString missing = _work->filePath(QStringLiteral("缺少.pdf"));
        zvtest::ConsoleCapture console;
        zvtest::await(ThumbnailHelper::ensurePdfThumbnail(missing, QStringLiteral("/b.pdf"), src));
        QCOMPARE(console.lines(), QStringList{QStringLiteral("ThumbnailHelper: pdf 文件不存在，无法生成缩略图: ") + missing});

        // A file that is no PDF: the failure line with its stack trace; the earlier picture stays.
        const QString broken = _work->filePath(QStringLiteral("broken.pdf"));
        QFile b(broken);
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.write("%PDF-1.4 this is not really a PDF");
        b.close();
        console.clear();
        zvtest::await(ThumbnailHelper::ensurePdfThumbnail(broken, QStringLiteral("/b.pdf"), src));
        // The stack trace belongs to the same entry: one element in lines(), with line breaks
        // inside it, as checked below.
        QCOMPARE(console.lines().size(), 1);
        const QString line = console.lines().first();
        QVERIFY2(line.startsWith(QStringLiteral("ThumbnailHelper: 生成缩略图失败: PdfException: ")), qPrintable(line));
        QVERIFY2(line.contains(QLatin1Char('\n')), qPrintable(line));
        QFile kept(thumb);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // Byte for byte the same, so the old thumbnail must not be opened for writing before the
        // new picture has been drawn.
        QCOMPARE(kept.readAll(), QByteArray("earlier picture"));

        // A thumbnail folder that can't be made also ends in the failure line.
        QVERIFY(QDir(thumbsDir()).removeRecursively());
        // A plain file now holds the folder's name, so the folder can't be created there.
        QFile blocker(thumbsDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        console.clear();
        // This unchanged broken.pdf has failed once already, yet a line is expected again and with
        // another kind of error. The folder therefore has to be dealt with before a remembered
        // failure can silence the call.
        zvtest::await(ThumbnailHelper::ensurePdfThumbnail(broken, QStringLiteral("/b.pdf"), src));
        QCOMPARE(console.lines().size(), 1);
        QVERIFY2(console.lines().first().startsWith(QStringLiteral("ThumbnailHelper: 生成缩略图失败: FileSystemException: ")),
                 qPrintable(console.lines().first()));
    }

    // The folder is the user's alone: made with mode 0700, narrowed to it when it was left
    // open, and refused when it is a link or not a folder, so nothing is written through a link
    // another user planted. Nothing goes to the shared temporary folder.
    void thumbnailFolderIsPrivate_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("usable");
        QTest::newRow("absent") << "absent" << true;
        QTest::newRow("left open (0777)") << "open" << true;
        QTest::newRow("a link to another folder") << "link" << false;
        QTest::newRow("a link to nowhere") << "dangling" << false;
        QTest::newRow("a file") << "file" << false;
    }
    void thumbnailFolderIsPrivate()
    {
        QFETCH(QString, before);
        QFETCH(bool, usable);
        const QString thumbs = thumbsDir();
        // Makes the parent only, so that the row "absent" really starts without the folder.
        // getBookThumbPath is not used for setup here, since it would create the folder itself.
        QVERIFY(QDir().mkpath(QFileInfo(thumbs).path()));
        const QString elsewhere = _work->filePath(QStringLiteral("planted"));
        QVERIFY(QDir().mkpath(elsewhere));
        if (before == QLatin1String("open")) {
            QVERIFY(QDir().mkpath(thumbs));
            // Qt's permission flags use one hex digit each for owner, current user, group and
            // others, so 0x7777 gives all of them read, write and execute, which is 0777 on disk.
            QVERIFY(QFile::setPermissions(thumbs, QFileDevice::Permissions(0x7777)));
        } else if (before == QLatin1String("link")) {
            // The arguments are target first, then the name of the link: the thumbs path becomes a
            // link to the "planted" folder.
            QVERIFY(QFile::link(elsewhere, thumbs));
        } else if (before == QLatin1String("dangling")) {
            // The target doesn't exist, so a plain existence check, which follows links, would
            // report this path as free.
            QVERIFY(QFile::link(_work->filePath(QStringLiteral("nowhere")), thumbs));
        } else if (before == QLatin1String("file")) {
            QFile file(thumbs);
            // Opening for writing creates the empty file, and the destructor closes it at the end
            // of the block.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        const QString pdf = _work->filePath(QStringLiteral("p.pdf"));
        zvtest::writeMarkedPdf(pdf, {QSizeF(600, 800)});
        zvtest::ConsoleCapture console;
        zvtest::await(ThumbnailHelper::ensurePdfThumbnail(pdf, QStringLiteral("/p.pdf"), sourceWithId(7)));
        QCOMPARE(console.lines().size(), 1);
        if (usable) {
            QVERIFY2(console.lines().first().startsWith(QStringLiteral("ThumbnailHelper: 缩略图已生成 -> ") + thumbs),
                     qPrintable(console.text()));
            const QFileInfo info(thumbs);
            // isDir follows links, so a link to a folder would pass it; isSymLink rules that out.
            QVERIFY(info.isDir() && !info.isSymLink());
            // rwx for the owner, nothing for the group or others (mode 0700).
            const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
            const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
            // permissions() also reports flags for the current user, which would spoil a direct
            // comparison; the mask leaves just the owner, group and others bits.
            QCOMPARE(info.permissions() & (others | owner), owner);
            QCOMPARE(int(QDir(thumbs).entryList(QDir::Files).size()), 1);
        } else {
            QVERIFY2(console.lines().first().startsWith(QStringLiteral("ThumbnailHelper: 生成缩略图失败: FileSystemException: ")),
                     qPrintable(console.text()));
            // Hidden files are listed too, so a temporary file left behind by a write through the
            // link would also show up.
            QVERIFY(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        }
        // _tmp is what TMPDIR names during the test, so a "thumbs" folder right inside it would
        // mean the shared temporary location was used.
        QVERIFY(!QFileInfo::exists(_tmp->filePath(QStringLiteral("thumbs"))));
    }

    void rendererOpensMeasuresAndRenders()
    {
        const QString pdf = _work->filePath(QStringLiteral("two.pdf"));
        zvtest::writeMarkedPdf(pdf, {QSizeF(600, 800), QSizeF(800, 600)});
        std::shared_ptr<PdfRenderer> doc = zvtest::await(PdfRenderer::open(pdf));
        QCOMPARE(doc->pageCount(), 2);
        QCOMPARE(doc->pageSize(0).toSize(), QSize(600, 800));
        QCOMPARE(doc->pageSize(1).toSize(), QSize(800, 600));
        // Pages count from 0, so index 2 is one past the end; asking for its size gives an empty
        // size and not an error.
        QVERIFY(doc->pageSize(2).isEmpty());

        // Width and height are both given by the caller, and the picture has to come back in
        // exactly that size.
        const QImage page = zvtest::await(doc->renderPage(1, QSize(160, 120)));
        QCOMPARE(page.size(), QSize(160, 120));
        QVERIFY(!page.hasAlphaChannel());
        QCOMPARE(PdfRenderer::lastCallThread(), PdfRenderer::renderExecutor().thread());

        // The task is created by the caller, outside this try block, so the error has to arrive
        // through awaiting it; one thrown straight from renderPage would escape. A task that
        // succeeds, or fails with another kind, gives false.
        const auto failsWith = [](QCoro::Task<QImage> task, const QString &kind) {
            try {
                zvtest::await(std::move(task));
            } catch (const AppError &e) {
                return e.kindName() == kind;
            }
            return false;
        };
        QVERIFY(failsWith(doc->renderPage(2, QSize(10, 10)), QStringLiteral("PdfException")));
        // The page is valid here; the zero width alone has to cause the failure.
        QVERIFY(failsWith(doc->renderPage(0, QSize(0, 10)), QStringLiteral("PdfException")));
        doc->close();
        // The shared pointer still keeps the object alive after close(), so a late call must end
        // in an ordinary error.
        QVERIFY(failsWith(doc->renderPage(0, QSize(10, 10)), QStringLiteral("PdfException")));

        try {
            zvtest::await(PdfRenderer::open(_work->filePath(QStringLiteral("none.pdf"))));
            // Reached only if open succeeded; it records the failure and leaves the test.
            QFAIL("opening a missing file should fail");
        } catch (const AppError &e) {
            QCOMPARE(e.kindName(), QStringLiteral("PdfException"));
        }
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc file has to be included here, after
// the definition.
ZV_TEST_MAIN(TestThumbnailHelper)
#include "test_thumbnail_helper.moc"
