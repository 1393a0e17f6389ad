#include "support/test_books.h"
#include "support/test_support.h"

#include "pages/reader/page_render_cache.h"
#include "pages/reader/page_spreads.h"
#include "platform/pdf_renderer.h"
#include "utils/app_error.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace {


QSizeF sizeForLetter(QChar c)
{
    switch (c.unicode()) {
    case 'L':
        return {800, 600};
    case 'S':
        return {700, 700};
    default:
        return {600, 800};
    }
}

// "1|2,3|4" for the spreads (1), (2, 3), (4).
QString describe(const QList<Spread> &spreads)
{
    QStringList parts;
    for (const Spread &s : spreads)
        parts << (s.right ? QStringLiteral("%1,%2").arg(s.left).arg(*s.right) : QString::number(s.left));
    return parts.join(QLatin1Char('|'));
}

QCoro::Task<RenderedPage> awaitPage(QFuture<RenderedPage> future)
{
    co_return co_await future;
}

RenderedPage get(QFuture<RenderedPage> future)
{
    return zvtest::await(awaitPage(std::move(future)));
}

// The failure text of a render, or an empty string when it succeeded.
QString failureOf(QFuture<RenderedPage> future)
{
    try {
        get(std::move(future));
        return {};
    } catch (const std::exception &e) {
        return describeError(e);
    }
}

std::shared_ptr<PdfRenderer> openPdf(const QString &file)
{
    return zvtest::await(PdfRenderer::open(file));
}

// Lets every job already handed to the render thread end, and its reply reach this thread.
void drainRenderThread()
{
    auto noop = [] {};
    zvtest::await(PdfRenderer::renderExecutor().run(noop));
    QCoreApplication::processEvents();
}

bool isWhite(QRgb c)
{
    return qRed(c) > 245 && qGreen(c) > 245 && qBlue(c) > 245;
}

bool isRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}

} // namespace

class TestPageRendering : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    int _files = 0;

    QString pdfWith(const QList<QSizeF> &pages)
    {
        const QString file = _dir.filePath(QStringLiteral("book%1.pdf").arg(++_files));
        zvtest::writeMarkedPdf(file, pages);
        return file;
    }

    QString portraitBook(int pages)
    {
        return pdfWith(QList<QSizeF>(pages, QSizeF(600, 800)));
    }

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    // Orientation letters per page (P portrait 600x800, L landscape 800x600, S square 700x700),
    // measured from a real PDF the way the reader measures them.
    void spreads_data()
    {
        QTest::addColumn<QString>("pages");
        QTest::addColumn<QString>("spreads");
        QTest::newRow("one page") << "P" << "1";
        QTest::newRow("two portrait") << "PP" << "1|2";
        QTest::newRow("three portrait") << "PPP" << "1|2,3";
        QTest::newRow("five portrait") << "PPPPP" << "1|2,3|4,5";
        QTest::newRow("six portrait") << "PPPPPP" << "1|2,3|4,5|6";
        QTest::newRow("page 3 landscape among six") << "PPLPPP" << "1|2|3|4,5|6";
        QTest::newRow("landscape first page") << "LPPP" << "1|2,3|4";
        QTest::newRow("two landscape never pair") << "PLLPP" << "1|2|3|4,5";
        QTest::newRow("portrait before landscape stands alone") << "PPPLP" << "1|2,3|4|5";
        QTest::newRow("square pairs like portrait") << "PSSPS" << "1|2,3|4,5";
        QTest::newRow("all landscape") << "LLLL" << "1|2|3|4";
    }

    void spreads()
    {
        QFETCH(QString, pages);
        QFETCH(QString, spreads);
        QList<QSizeF> sizes;
        for (QChar c : pages)
            sizes << sizeForLetter(c);
        auto document = openPdf(pdfWith(sizes));
        QCOMPARE(document->pageCount(), pages.size());

        QList<bool> portrait{true};
        for (int i = 0; i < document->pageCount(); ++i) {
            const QSizeF s = document->pageSize(i);
            portrait << (s.height() >= s.width());
        }
        const QList<Spread> built = PageSpreads::buildLandscapeSpreads(portrait);
        QCOMPARE(describe(built), spreads);

        // Every page is found in exactly the spread that holds it; a page that does not exist in none.
        for (int page = 1; page <= pages.size(); ++page) {
            const int index = PageSpreads::spreadIndexForPage(built, page);
            QVERIFY2(index >= 0, qPrintable(QString::number(page)));
            const Spread &s = built.at(index);
            QVERIFY(s.left == page || s.right == page);
        }
        QCOMPARE(PageSpreads::spreadIndexForPage(built, pages.size() + 1), -1);
        QCOMPARE(PageSpreads::spreadIndexForPage(built, 0), -1);
    }

    void spreadsOfNoPages_data()
    {
        QTest::addColumn<QList<bool>>("portrait");
        QTest::newRow("empty list") << QList<bool>{};
        QTest::newRow("only the no-page entry") << QList<bool>{true};
    }

    void spreadsOfNoPages()
    {
        QFETCH(QList<bool>, portrait);
        QVERIFY(PageSpreads::buildLandscapeSpreads(portrait).isEmpty());
        QCOMPARE(PageSpreads::spreadIndexForPage({}, 1), -1);
    }

    void renderSizes_data()
    {
        QTest::addColumn<QSizeF>("page");   // points
        QTest::addColumn<double>("boxWidth");
        QTest::addColumn<double>("boxHeight");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("portrait in a wide screen") << QSizeF(600, 800) << 1920.0 << 1080.0 << QSize(810, 1080);
        QTest::newRow("landscape capped at 2048") << QSizeF(1000, 500) << 3840.0 << 2160.0 << QSize(2048, 1024);
        QTest::newRow("portrait capped at 2048") << QSizeF(600, 800) << 4000.0 << 4000.0 << QSize(1536, 2048);
        QTest::newRow("0x0 box is 1024x1024, portrait") << QSizeF(600, 800) << 0.0 << 0.0 << QSize(768, 1024);
        QTest::newRow("0x0 box is 1024x1024, landscape") << QSizeF(1000, 500) << 0.0 << 0.0 << QSize(1024, 512);
        QTest::newRow("negative width is 1024") << QSizeF(600, 800) << -5.0 << 300.0 << QSize(225, 300);
        QTest::newRow("landscape limited by height") << QSizeF(800, 600) << 1920.0 << 1080.0 << QSize(1440, 1080);
        QTest::newRow("square in a half box") << QSizeF(700, 700) << 960.0 << 1080.0 << QSize(960, 960);
        QTest::newRow("A4 fractions truncated") << QSizeF(595, 842) << 1920.0 << 1080.0 << QSize(763, 1080);
        QTest::newRow("sliver raised to a few pixels") << QSizeF(2000, 20) << 50.0 << 50.0 << QSize(50, 8);
        QTest::newRow("tall 3 x 14400 keeps a visible width") << QSizeF(3, 14400) << 1024.0 << 768.0 << QSize(8, 768);
        QTest::newRow("wide 14400 x 3 keeps a visible height") << QSizeF(14400, 3) << 1024.0 << 768.0 << QSize(1024, 8);
    }

    // Every render's plan: the part drawn never exceeds the pixel budget, keeps the page's
    // proportions when shrunk, and a cut shows the top of the page.
    void renderPlans_data()
    {
        QTest::addColumn<QSize>("asked");
        QTest::addColumn<int>("maxHeight");
        QTest::addColumn<QSize>("scaled");
        QTest::addColumn<QSize>("visible");
        QTest::newRow("within the budget, whole") << QSize(2048, 1536) << 0 << QSize(2048, 1536) << QSize(2048, 1536);
        QTest::newRow("cut to its top") << QSize(400, 1920000) << 1200 << QSize(400, 1920000) << QSize(400, 1200);
        QTest::newRow("no cut when shorter") << QSize(400, 533) << 1200 << QSize(400, 533) << QSize(400, 533);
        QTest::newRow("tall page without cut shrinks") << QSize(400, 1920000) << 0 << QSize(45, 219089) << QSize(45, 219089);
        QTest::newRow("huge square shrinks") << QSize(40000, 40000) << 0 << QSize(3162, 3162) << QSize(3162, 3162);
        QTest::newRow("empty raised to a pixel") << QSize(0, 0) << 0 << QSize(1, 1) << QSize(1, 1);
    }

    void renderPlans()
    {
        QFETCH(QSize, asked);
        QFETCH(int, maxHeight);
        QFETCH(QSize, scaled);
        QFETCH(QSize, visible);
        const PdfRenderer::RenderPlan plan = PdfRenderer::planRender(asked, maxHeight);
        QCOMPARE(plan.scaled, scaled);
        QCOMPARE(plan.visible, visible);
        QVERIFY(qint64(plan.visible.width()) * plan.visible.height() <= PdfRenderer::maxRenderPixels);
    }

    // Pages of hostile shapes, as the reader renders them for a 1024 x 768 box: every picture is
    // a few pixels across at least, fits the box and the budget; a page without size renders as
    // the default paper.
    void oddPagesRenderVisibly_data()
    {
        QTest::addColumn<QSizeF>("page");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("tall 3 x 14400") << QSizeF(3, 14400) << QSize(8, 768);
        QTest::newRow("wide 14400 x 3") << QSizeF(14400, 3) << QSize(1024, 8);
        QTest::newRow("0 x 0") << QSizeF(0, 0) << QSize(593, 768);
    }

    void oddPagesRenderVisibly()
    {
        QFETCH(QSizeF, page);
        QFETCH(QSize, expected);
        const QString file = _dir.filePath(QStringLiteral("odd%1.pdf").arg(++_files));
        zvtest::writeRawMarkedPdf(file, {page});
        PageRenderCache cache;
        cache.setDocument(openPdf(file));
        const RenderedPage rendered = get(cache.renderPageImage(1, 768, 1024));
        QCOMPARE(rendered.image.size(), expected);
        QCOMPARE(QImage::fromData(rendered.jpeg, "JPEG").size(), expected);
    }

    // The sizing rule on its own, and the same size coming out of a real render: a JPEG of that
    // size whose paper is white (Qt PDF leaves it transparent, which a JPEG would make black).
    void renderSizes()
    {
        QFETCH(QSizeF, page);
        QFETCH(double, boxWidth);
        QFETCH(double, boxHeight);
        QFETCH(QSize, expected);
        QCOMPARE(PageRenderCache::renderSizeFor(page, boxHeight, boxWidth), expected);

        PageRenderCache cache;
        cache.setDocument(openPdf(pdfWith({page})));
        const RenderedPage rendered = get(cache.renderPageImage(1, boxHeight, boxWidth));
        QCOMPARE(rendered.page, 1);
        QCOMPARE(QSize(rendered.width, rendered.height), expected);
        QCOMPARE(rendered.image.size(), expected);
        QVERIFY(rendered.jpeg.startsWith("\xFF\xD8\xFF"));
        const QImage decoded = QImage::fromData(rendered.jpeg, "JPEG");
        QCOMPARE(decoded.size(), expected);

        const QRgb paper = decoded.pixel(expected.width() * 3 / 4, expected.height() * 3 / 4);
        QVERIFY2(isWhite(paper), qPrintable(QColor(paper).name()));
        QVERIFY(isWhite(rendered.image.pixel(expected.width() * 3 / 4, expected.height() * 3 / 4)));
        if (expected.width() >= 100 && expected.height() >= 100) {
            const QRgb ink = decoded.pixel(expected.width() / 20, expected.height() / 20);
            QVERIFY2(isRed(ink), qPrintable(QColor(ink).name()));
        }
        QCOMPARE(cache.cachedPages(), QList<int>{1});
        QCOMPARE(cache.renderJobCount(), 1);

        // Qt PDF was called on the render thread only, never on this (the UI) thread.
        QCOMPARE(PdfRenderer::lastCallThread(), PdfRenderer::renderExecutor().thread());
        QVERIFY(PdfRenderer::lastCallThread() != QThread::currentThread());
    }

    void eviction_data()
    {
        QTest::addColumn<int>("currentPage");
        QTest::addColumn<QList<int>>("filled");  // rendered one after another, in this order
        QTest::addColumn<int>("rendered");
        QTest::addColumn<QList<int>>("expected"); // what stays, in the order it entered
        QTest::newRow("farthest tie drops the newest")
            << 10 << QList<int>{6, 7, 8, 9, 10, 11, 12, 13} << 14 << QList<int>{6, 7, 8, 9, 10, 11, 12, 13};
        QTest::newRow("farthest page goes")
            << 10 << QList<int>{3, 4, 5, 6, 7, 8, 9, 10} << 11 << QList<int>{4, 5, 6, 7, 8, 9, 10, 11};
        QTest::newRow("tie keeps the earlier entry")
            << 10 << QList<int>{14, 6, 7, 8, 9, 11, 12, 13} << 10 << QList<int>{14, 7, 8, 9, 11, 12, 13, 10};
        QTest::newRow("page far away is the one dropped")
            << 1 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8} << 20 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8};
        QTest::newRow("room left: nothing dropped") << 5 << QList<int>{1, 2} << 20 << QList<int>{1, 2, 20};
    }

    void eviction()
    {
        QFETCH(int, currentPage);
        QFETCH(QList<int>, filled);
        QFETCH(int, rendered);
        QFETCH(QList<int>, expected);

        PageRenderCache cache;
        cache.setDocument(openPdf(portraitBook(20)));
        cache.setCurrentPageProvider([&currentPage] { return currentPage; });
        QSignalSpy renderedSpy(&cache, &PageRenderCache::pageRendered);
        for (int page : filled)
            get(cache.renderPageImage(page, 120, 120));
        QCOMPARE(cache.cachedPages(), filled);

        const RenderedPage last = get(cache.renderPageImage(rendered, 120, 120));
        QCOMPARE(last.page, rendered);
        QCOMPARE(cache.cachedPages(), expected);
        QCOMPARE(cache.cached(rendered) != nullptr, expected.contains(rendered));
        // The page entered the cache (and was announced) even when it left it at once.
        QCOMPARE(renderedSpy.size(), filled.size() + 1);
        QCOMPARE(renderedSpy.last().at(0).toInt(), rendered);

        // Eight entries or fewer: shrinking again changes nothing, whatever the page.
        cache.shrinkImageCacheAround(1);
        QCOMPARE(cache.cachedPages(), expected);
    }

    // Requests made before their render started: the queue runs them one at a time in the order
    // asked, a page asked twice is rendered once and both callers get the same picture, and a
    // cached page comes back at once without a render.
    void queueOrderAndSharedRenders()
    {
        PageRenderCache cache;
        cache.setDocument(openPdf(portraitBook(6)));
        cache.setCurrentPageProvider([] { return 3; });
        QList<int> order;
        connect(&cache, &PageRenderCache::pageRendered, &cache, [&order](int page) { order << page; });

        QFuture<RenderedPage> five = cache.renderPageImage(5, 400, 300);
        QFuture<RenderedPage> three = cache.renderPageImage(3, 400, 300);
        QFuture<RenderedPage> threeAgain = cache.renderPageImage(3, 800, 600); // box of the first request wins
        QFuture<RenderedPage> one = cache.renderPageImage(1, 400, 300);
        QVERIFY(cache.isPending(3));
        QVERIFY(cache.isPending(1));

        const RenderedPage a = get(three);
        const RenderedPage b = get(threeAgain);
        get(five);
        get(one);
        QCOMPARE(order, (QList<int>{5, 3, 1}));
        QCOMPARE(cache.renderJobCount(), 3);
        QCOMPARE(a.jpeg.constData(), b.jpeg.constData()); // one result, shared
        QCOMPARE(QSize(a.width, a.height), QSize(300, 400));
        QVERIFY(!cache.isPending(3));

        QFuture<RenderedPage> cachedThree = cache.renderPageImage(3, 1080, 1920);
        QVERIFY(cachedThree.isFinished());
        QCOMPARE(get(cachedThree).jpeg, a.jpeg);
        QCOMPARE(cache.renderJobCount(), 3);
    }

    // The sync editor's use: renders still queued for pages that left the view are dropped
    // (not failures), the pages are rendered afresh when asked again, and entries keep their
    // JPEG only.
    void queuedRendersAreDroppedUnderTheEditorPolicy()
    {
        PageRenderCache cache(RenderPolicy::syncEditor());
        cache.setDocument(openPdf(portraitBook(8)));
        cache.setCurrentPageProvider([] { return 1; });
        QSignalSpy failed(&cache, &PageRenderCache::renderFailed);
        QList<int> order;
        connect(&cache, &PageRenderCache::pageRendered, &cache, [&order](int page) { order << page; });
        QList<QFuture<RenderedPage>> futures;
        for (int page = 1; page <= 6; ++page)
            futures << cache.renderPageImage(page, 400, 300);
        // None has started: the queue starts from the event loop.
        QCOMPARE(cache.cancelQueued([](int page) { return page > 3; }), 3);
        QVERIFY(!cache.isPending(5));
        QVERIFY(cache.isPending(3));
        QCOMPARE(failureOf(futures.at(4)), QStringLiteral("CancelledException: render of page 5 no longer needed"));
        const RenderedPage first = get(futures.at(0));
        get(futures.at(2));
        QCOMPARE(order, (QList<int>{1, 2, 3}));
        QCOMPARE(cache.renderJobCount(), 3);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(cache.cancelQueued([](int) { return true; }), 0);

        get(cache.renderPageImage(5, 400, 300));
        QCOMPARE(order, (QList<int>{1, 2, 3, 5}));
        // The caller got the picture; the cache keeps the JPEG.
        QVERIFY(!first.image.isNull());
        QVERIFY(cache.cached(1)->image.isNull());
        QCOMPARE(cache.cached(1)->jpeg, first.jpeg);
        QCOMPARE(QSize(first.width, first.height), QSize(300, 400));
    }

    void failedRenderIsRetried_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("jobsAskingTheRenderer");
        QTest::newRow("page beyond the book") << "beyond" << 9 << "RenderException: No page 9 in a book of 3 pages" << 0;
        QTest::newRow("page 0") << "beyond" << 0 << "RenderException: No page 0 in a book of 3 pages" << 0;
        QTest::newRow("document closed") << "closed" << 2 << "PdfException: document already closed" << 1;
        QTest::newRow("no document") << "none" << 2 << "RenderException: No document to render page 2" << 0;
    }

    // A failed render completes its result with the failure, is neither cached nor left pending,
    // and the page is rendered afresh when it is asked for again.
    void failedRenderIsRetried()
    {
        QFETCH(QString, situation);
        QFETCH(int, page);
        QFETCH(QString, failure);
        QFETCH(int, jobsAskingTheRenderer);

        const QString file = portraitBook(3);
        PageRenderCache cache;
        std::shared_ptr<PdfRenderer> document;
        if (situation != QLatin1String("none")) {
            document = openPdf(file);
            if (situation == QLatin1String("closed"))
                document->close();
            cache.setDocument(document);
        }
        QSignalSpy failedSpy(&cache, &PageRenderCache::renderFailed);

        QCOMPARE(failureOf(cache.renderPageImage(page, 200, 200)), failure);
        QCOMPARE(cache.renderJobCount(), jobsAskingTheRenderer);
        QVERIFY(cache.cachedPages().isEmpty());
        QVERIFY(!cache.isPending(page));
        QCOMPARE(failedSpy.size(), 1);
        QCOMPARE(failedSpy.at(0).at(0).toInt(), page);
        QCOMPARE(failedSpy.at(0).at(1).toString(), failure);

        // Asked again with the same situation: a new job, the same failure (nothing was kept).
        QCOMPARE(failureOf(cache.renderPageImage(page, 200, 200)), failure);
        QCOMPARE(failedSpy.size(), 2);

        // Once the book can render the page, the same request succeeds.
        cache.setDocument(openPdf(file));
        const int existing = qBound(1, page, 3);
        const RenderedPage rendered = get(cache.renderPageImage(existing, 200, 200));
        QCOMPARE(rendered.page, existing);
        QCOMPARE(cache.cachedPages(), QList<int>{existing});
    }

    // The screen closes its book while renders are queued: they end (no hang, no crash) and what
    // failed is not cached.
    void documentClosedWithRendersQueued()
    {
        PageRenderCache cache;
        auto document = openPdf(portraitBook(5));
        cache.setDocument(document);
        QList<QFuture<RenderedPage>> futures;
        for (int page = 1; page <= 5; ++page)
            futures << cache.renderPageImage(page, 1080, 1920);
        document->close();
        document.reset();

        int failed = 0;
        for (int page = 1; page <= 5; ++page) {
            const QString failure = failureOf(futures.at(page - 1));
            if (failure.isEmpty()) {
                QVERIFY(cache.cached(page));
            } else {
                QCOMPARE(failure, QStringLiteral("PdfException: document already closed"));
                QVERIFY(!cache.cached(page));
                ++failed;
            }
            QVERIFY(!cache.isPending(page));
        }
        QVERIFY(failed >= 4); // only a job already on the render thread can still finish
    }

    // The cache goes away while one of its renders is on the render thread and others are
    // queued: the callers learn that their pages will not come, and the running job finishing
    // later touches nothing freed.
    void cacheDestroyedWhileRendering()
    {
        auto document = openPdf(portraitBook(4));
        auto *cache = new PageRenderCache;
        cache->setDocument(document);

        // Holds the render thread so the first job is certainly handed over but not finished.
        auto gate = std::make_shared<QSemaphore>();
        auto release = qScopeGuard([gate] { gate->release(); });
        PdfRenderer::renderExecutor().submit([gate] { gate->acquire(); });

        QList<QFuture<RenderedPage>> futures;
        for (int page = 1; page <= 4; ++page)
            futures << cache->renderPageImage(page, 2048, 2048);
        QCoreApplication::processEvents(); // the queue starts: page 1 goes to the render thread
        QCOMPARE(cache->renderJobCount(), 1);
        delete cache;
        release.dismiss();
        gate->release();

        for (const QFuture<RenderedPage> &future : futures)
            QCOMPARE(failureOf(future), QStringLiteral("RenderException: page cache closed"));
        drainRenderThread();

        // The document is still fine for a new cache.
        PageRenderCache next;
        next.setDocument(document);
        QCOMPARE(get(next.renderPageImage(4, 100, 100)).page, 4);
    }

    // The application ends while pages are still being rendered: the process exits instead of
    // hanging on a render thread that outlives the toolkit it draws with. Run in a child process
    // (this same test, with a variable set) so the exit is a real one.
    void exitsWhileRendering()
    {
        if (qEnvironmentVariableIsSet("ZV_EXIT_WHILE_RENDERING")) {
            // Pages quick to render and large to lay on white, so the render thread spends
            // most of its time drawing with the toolkit when the application ends.
            const QString book = _dir.filePath(QStringLiteral("exit.pdf"));
            zvtest::writeMarkedPdf(book, QList<QSizeF>(80, QSizeF(842, 595)));
            std::shared_ptr<PdfRenderer> document = zvtest::await(PdfRenderer::open(book));
            auto *cache = new PageRenderCache(qApp); // left to the application, as a screen's is
            cache->setDocument(document);
            for (int page = 1; page <= 80; ++page)
                cache->renderPageImage(page, 2048, 2048);
            QTRY_VERIFY(cache->renderJobCount() >= 1); // the render thread is busy now
            return;
        }
        for (int round = 0; round < 3; ++round) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("ZV_EXIT_WHILE_RENDERING"), QStringLiteral("1"));
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("exitsWhileRendering")});
            QVERIFY(child.waitForStarted());
            const bool ended = child.waitForFinished(60000);
            if (!ended)
                child.kill();
            QVERIFY2(ended, "the process hung on its way out");
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
        }
    }
};

ZV_TEST_MAIN(TestPageRendering)
#include "test_page_rendering.moc"
