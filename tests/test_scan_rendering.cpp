// Scanned pages: the renderer that decodes each JPEG at the size it is drawn must show the same
// page as a general-purpose engine (text over the picture, rotated and cropped pages included),
// and rendered pages kept on disk must never be read back for a file that changed.
#include "support/test_books.h"
#include "support/test_support.h"

#include "data/services/rendered_page_store.h"
#include "pages/reader/page_render_cache.h"
#include "platform/pdf_renderer.h"
#include "platform/scan_page_renderer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QPdfDocument>
#include <QTemporaryDir>
#include <QThreadPool>

#include <QCoroFuture>

#include <cmath>

Q_DECLARE_METATYPE(zvtest::ScanKind)

namespace {

// Mean difference of two pictures of one size, over every channel of every pixel (0-255).
double meanDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col]))
                + std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    return sum / (3.0 * x.width() * x.height());
}

// Pixels that differ by more than a clear step in some channel.
int differingPixels(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            if (std::abs(qRed(p[col]) - qRed(q[col])) > 80 || std::abs(qGreen(p[col]) - qGreen(q[col])) > 80
                || std::abs(qBlue(p[col]) - qBlue(q[col])) > 80)
                ++count;
        }
    }
    return count;
}

// Qt PDF's render of the page on white: the engine the reader uses for every other page.
QImage qtPdfRender(const QString &file, int page, QSize size)
{
    QPdfDocument document;
    if (document.load(file) != QPdfDocument::Error::None)
        return {};
    const QImage rendered = document.render(page, size);
    QImage onWhite(size, QImage::Format_RGB32);
    onWhite.fill(Qt::white);
    QPainter painter(&onWhite);
    painter.drawImage(0, 0, rendered);
    return onWhite;
}

QCoro::Task<RenderedPage> awaitPage(QFuture<RenderedPage> future)
{
    co_return co_await future;
}

RenderedPage get(QFuture<RenderedPage> future)
{
    return zvtest::await(awaitPage(std::move(future)));
}

QByteArray jpegOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    return bytes;
}

} // namespace

class TestScanRendering : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    int _files = 0;

    QString scannedBook(const zvtest::ScannedBookOptions &options, int pages = 2)
    {
        const QString file = _dir.filePath(QStringLiteral("scan%1.pdf").arg(++_files));
        const QString error = zvtest::writeScannedBook(file, pages, options);
        if (!error.isEmpty())
            qWarning("%s", qPrintable(error));
        return file;
    }

    static zvtest::ScannedBookOptions smallScan()
    {
        zvtest::ScannedBookOptions options;
        options.pixels = QSize(1240, 1754); // 150 dpi keeps the test quick
        options.distinctImages = 2;
        return options;
    }

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    // The picture decoded at M/8 of its size (libjpeg's scaled decode), never below what is asked.
    void decodesJpegAtTheDrawnSize_data()
    {
        QTest::addColumn<QSize>("atLeast");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("three eighths") << QSize(300, 200) << QSize(300, 225);
        QTest::newRow("just over a quarter") << QSize(201, 100) << QSize(300, 225);
        QTest::newRow("a quarter") << QSize(200, 150) << QSize(200, 150);
        QTest::newRow("an eighth for a tiny tile") << QSize(1, 1) << QSize(100, 75);
        QTest::newRow("larger than the picture: full size") << QSize(900, 700) << QSize(800, 600);
        QTest::newRow("height decides") << QSize(10, 500) << QSize(700, 525);
    }
    void decodesJpegAtTheDrawnSize()
    {
        QFETCH(QSize, atLeast);
        QFETCH(QSize, expected);
        const QImage photo = zvtest::photoLikeImage(800, 600);
        const QImage decoded = decodeJpegScaled(jpegOf(photo), atLeast);
        QCOMPARE(decoded.size(), expected);
        QCOMPARE(decoded.format(), QImage::Format_RGB888);
        // The same picture as a full decode scaled down.
        const QImage reference = photo.scaled(expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QVERIFY2(meanDifference(decoded, reference) < 6, qPrintable(QString::number(meanDifference(decoded, reference))));
    }

    void decodesGreyAndRefusesBrokenJpeg()
    {
        const QImage grey = zvtest::photoLikeImage(400, 300).convertToFormat(QImage::Format_Grayscale8);
        const QImage decoded = decodeJpegScaled(jpegOf(grey), QSize(100, 75));
        QCOMPARE(decoded.format(), QImage::Format_Grayscale8);
        QCOMPARE(decoded.size(), QSize(100, 75));
        QVERIFY(decodeJpegScaled(QByteArray("not a jpeg at all"), QSize(10, 10)).isNull());
        // A cut-off file: libjpeg fills the missing rows; no crash, no hang.
        const QImage cut = decodeJpegScaled(jpegOf(grey).left(2000), QSize(100, 75));
        QVERIFY(cut.isNull() || cut.size() == QSize(100, 75));
        QVERIFY(decodeJpegScaled(QByteArray(), QSize(10, 10)).isNull());
    }

    // Scanned pages as Qt PDF draws them, within what two engines' resampling and font
    // rendering differ by; the text over the picture is there.
    void scannedPageMatchesTheEngine_data()
    {
        QTest::addColumn<zvtest::ScanKind>("kind");
        QTest::addColumn<int>("rotate");
        QTest::addColumn<bool>("cropped");
        QTest::addColumn<int>("width");
        QTest::newRow("JPEG page, small") << zvtest::ScanKind::jpeg << 0 << false << 300;
        QTest::newRow("JPEG page, reader size") << zvtest::ScanKind::jpeg << 0 << false << 700;
        QTest::newRow("rotated a quarter turn") << zvtest::ScanKind::jpeg << 90 << false << 500;
        QTest::newRow("upside down") << zvtest::ScanKind::jpeg << 180 << false << 400;
        QTest::newRow("cropped") << zvtest::ScanKind::jpeg << 0 << true << 400;
        QTest::newRow("line art under text") << zvtest::ScanKind::lineArt << 0 << false << 500;
    }
    void scannedPageMatchesTheEngine()
    {
        QFETCH(zvtest::ScanKind, kind);
        QFETCH(int, rotate);
        QFETCH(bool, cropped);
        QFETCH(int, width);
        zvtest::ScannedBookOptions options = smallScan();
        options.kind = kind;
        options.rotate = rotate;
        options.cropped = cropped;
        const QString withText = scannedBook(options);
        options.text = false;
        const QString withoutText = scannedBook(options);

        std::shared_ptr<PdfRenderer> pdf = zvtest::await(PdfRenderer::open(withText));
        const QSizeF points = pdf->pageSize(1);
        const QSize size(width, int(width * points.height() / points.width()));
        const QImage ours = zvtest::await(pdf->renderPage(1, size));
        QCOMPARE(ours.size(), size);

        // PdfRenderer took the scan path: exactly the scan renderer's picture.
        std::unique_ptr<ScanPageRenderer> scans = ScanPageRenderer::open(withText);
        QVERIFY(scans);
        QVERIFY(scans->isScan(1));
        QCOMPARE(ours.convertToFormat(QImage::Format_RGB32), scans->render(1, size, size));

        const QImage engine = qtPdfRender(withText, 1, size);
        // Compared a quarter the size: two engines thin hairlines of line art differently.
        const QSize quarter = size / 4;
        const double difference = meanDifference(ours.scaled(quarter, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                                                 engine.scaled(quarter, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // Line art: Splash keeps hairlines darker than PDFium when it shrinks a 1-bit picture.
        QVERIFY2(difference < (kind == zvtest::ScanKind::lineArt ? 12 : 4), qPrintable(QString::number(difference)));

        // The line of text is drawn over the picture.
        const QImage bare = ScanPageRenderer::open(withoutText)->render(1, size, size);
        QVERIFY2(differingPixels(ours, bare) > width / 4, qPrintable(QString::number(differingPixels(ours, bare))));
        pdf->close();
    }

    // A drawn page (vector shapes, a small photo) stays with the general engine.
    void drawnPagesAreNoScans()
    {
        const QString file = _dir.filePath(QStringLiteral("drawn.pdf"));
        zvtest::writePictureBook(file, 2, {QSizeF(842, 595), true, false});
        std::unique_ptr<ScanPageRenderer> scans = ScanPageRenderer::open(file);
        QVERIFY(scans);
        QVERIFY(!scans->isScan(0));
        QVERIFY(!scans->isScan(5));
        QVERIFY(!ScanPageRenderer::open(_dir.filePath(QStringLiteral("missing.pdf"))));
    }

    // Kept pages are found by the file's identity and the pixel size: a file that changed (time or
    // size) or another size finds nothing; files are only ever whole, under their final names.
    void storeKeysByIdentityAndSize()
    {
        const QString folder = _dir.filePath(QStringLiteral("store"));
        RenderedPageStore store(folder);
        QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
        const QString book = scannedBook(smallScan(), 1);
        const QByteArray jpeg = jpegOf(zvtest::photoLikeImage(60, 80));
        store.save(book, 0, QSize(60, 80), jpeg);
        QCOMPARE(store.load(book, 0, QSize(60, 80)).value_or(QByteArray()), jpeg);
        QVERIFY(!store.load(book, 0, QSize(61, 80)));
        QVERIFY(!store.load(book, 1, QSize(60, 80)));
        const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(names, QStringList{RenderedPageStore::keyFor(book, 0, QSize(60, 80)) + QStringLiteral(".jpg")});

        // A new time of change.
        QFile file(book);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QFileInfo(book).lastModified().addSecs(-60), QFileDevice::FileModificationTime));
        QVERIFY(!store.load(book, 0, QSize(60, 80)));
        store.save(book, 0, QSize(60, 80), jpeg);
        QVERIFY(store.load(book, 0, QSize(60, 80)));
        // Same time, another size.
        const QDateTime time = QFileInfo(book).lastModified();
        QVERIFY(file.seek(file.size()));
        QVERIFY(file.write("\n%\n") == 3);
        file.close();
        QVERIFY(QFile(book).open(QIODevice::ReadWrite));
        {
            QFile again(book);
            QVERIFY(again.open(QIODevice::ReadWrite));
            QVERIFY(again.setFileTime(time, QFileDevice::FileModificationTime));
        }
        QVERIFY(!store.load(book, 0, QSize(60, 80)));
        // A file that is gone has no pages.
        QVERIFY(!store.load(_dir.filePath(QStringLiteral("gone.pdf")), 0, QSize(60, 80)));
    }

    // Reopening a book shows its page from disk, without asking the renderer.
    void reopenedBookComesFromDisk()
    {
        auto store = std::make_shared<RenderedPageStore>(_dir.filePath(QStringLiteral("pages")));
        const QString book = scannedBook(smallScan());
        RenderedPage first;
        {
            std::shared_ptr<PdfRenderer> pdf = zvtest::await(PdfRenderer::open(book));
            PageRenderCache cache;
            cache.setPageStore(store);
            cache.setDocument(pdf);
            first = get(cache.renderPageImage(1, 600, 800));
            QCOMPARE(cache.renderJobCount(), 1);
            pdf->close();
        }
        QThreadPool::globalInstance()->waitForDone(); // the page is written in the background
        std::shared_ptr<PdfRenderer> pdf = zvtest::await(PdfRenderer::open(book));
        PageRenderCache cache;
        cache.setPageStore(store);
        cache.setDocument(pdf);
        const RenderedPage again = get(cache.renderPageImage(1, 600, 800));
        QCOMPARE(cache.renderJobCount(), 0);
        QCOMPARE(QSize(again.width, again.height), QSize(first.width, first.height));
        QCOMPARE(again.image.size(), first.image.size());
        QVERIFY(meanDifference(again.image, first.image) < 3);
        QCOMPARE(again.jpeg, first.jpeg);
        pdf->close();
    }
};

ZV_TEST_MAIN(TestScanRendering)
#include "test_scan_rendering.moc"
