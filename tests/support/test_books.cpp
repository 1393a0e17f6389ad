/*
 * Produces the picture books and audio that tests open, either through Qt's PDF writer or by
 * assembling PDF syntax byte by byte where exact objects and boxes matter. On the hand-written
 * path a small lambda numbers objects in the order they are emitted and records their byte
 * offsets, which become the cross-reference table, so references to later objects are computed
 * ahead and depend on that order. Tones and two of the three scan encodings come from external
 * programs run synchronously, whose failures travel back as message strings. Pictures derive from
 * seeds and page numbers, not from chance.
 */
#include "support/test_books.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QProcess>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace zvtest {

QString writeThreePageSyncedBook(const QString &folder)
{
    QDir().mkpath(folder);
    writePictureBook(QDir(folder).filePath(QStringLiteral("Three.pdf")), 3);
    const QString toneError = makeTone(QDir(folder).filePath(QStringLiteral("Three.mp3")), 8, 330);
    if (!toneError.isEmpty())
        return toneError;
    QFile sync(QDir(folder).filePath(QStringLiteral("Three.sync.json")));
    if (!sync.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + sync.fileName();
    // The three spans join without gaps, and the last ends at 8000 ms, the length of the 8 s tone
    // above; change the two together.
    sync.write(R"({"version":1,"sync":{"pages":[{"index":1,"startMs":0,"endMs":1500},)"
               R"({"index":2,"startMs":1500,"endMs":3000},{"index":3,"startMs":3000,"endMs":8000}]}})");
    return {};
}

// Blocks the caller for up to two minutes. The -y option lets a rerun overwrite an earlier file,
// and ffmpeg's error output becomes the returned message.
QString makeTone(const QString &file, double seconds, int frequencyHz)
{
    QProcess ffmpeg;
    const QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-loglevel"),
                           QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=frequency=%1:duration=%2").arg(frequencyHz).arg(seconds), file};
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    // Also false when ffmpeg could not be started at all, so a missing program ends up here too.
    if (!ffmpeg.waitForFinished(120000))
        return QStringLiteral("ffmpeg did not finish");
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return QStringLiteral("ffmpeg failed: ") + QString::fromLocal8Bit(ffmpeg.readAllStandardError());
    return {};
}

QImage photoLikeImage(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Positions are fractions of the size, so the colour fields stretch with the image
            // while the grain stays one pixel fine.
            const double fx = double(x) / width;
            const double fy = double(y) / height;
            // bounded(24) yields 0 to 23, so the grain runs from -12 to 11. The same value goes
            // into all three channels, which changes brightness and not hue.
            const int grain = int(random.bounded(24)) - 12;
            const int r = int(128 + 100 * std::sin(fx * 6.1 + fy * 2.3)) + grain;
            const int g = int(140 + 90 * std::sin(fy * 5.3 - fx * 1.7)) + grain;
            const int b = int(120 + 110 * std::cos((fx + fy) * 4.2)) + grain;
            // Blue can leave the range: 120 - 110 - 12 is -2, and qRgb keeps only the low eight
            // bits, which would turn that into a bright 254.
            line[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    return image;
}

// The list must hold at least one size, because the first one is read before the loop.
void writeMarkedPdf(const QString &file, const QList<QSizeF> &pages)
{
    QPdfWriter writer(file);
    writer.setResolution(72); // one device pixel per point
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // The first page comes into being when the painter starts on the writer, so its size has to be
    // set before that.
    writer.setPageSize(QPageSize(pages.first(), QPageSize::Point));
    QPainter painter(&writer);
    for (int i = 0; i < pages.size(); ++i) {
        // Later sizes are set before newPage(), since they apply to the page that it begins. A 300
        // x 400 page then gets a 30 x 40 mark.
        if (i > 0) {
            writer.setPageSize(QPageSize(pages.at(i), QPageSize::Point));
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            writer.newPage();
        }
        const QSizeF p = pages.at(i);
        painter.fillRect(QRectF(0, 0, p.width() / 10, p.height() / 10), Qt::red);
    }
    painter.end();
}

void writeRawMarkedPdf(const QString &file, const QList<QSizeF> &pages)
{
    QByteArray pdf("%PDF-1.4\n");
    QList<qsizetype> offsets;
    // An object's number is its position in offsets, counted from 1. Adding or moving a call
    // shifts the numbers that the references below rely on.
    const auto object = [&](const QByteArray &body) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    QByteArray kids;
    // Catalog and page tree take numbers 1 and 2, then each page is followed by its content: two
    // pages are objects 3 and 5, with contents 4 and 6.
    for (qsizetype i = 0; i < pages.size(); ++i)
        kids += QByteArray::number(3 + 2 * i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>");
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const QSizeF p = pages.at(i);
        const QByteArray w = QByteArray::number(p.width());
        const QByteArray h = QByteArray::number(p.height());
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h + "] /Contents "
               + QByteArray::number(4 + 2 * i) + " 0 R >>");
        // The red square in the top-left tenth (PDF's y axis points up).
        const QByteArray content = "1 0 0 rg " + QByteArray::number(0) + " " + QByteArray::number(p.height() * 0.9)
            + " " + QByteArray::number(p.width() / 10) + " " + QByteArray::number(p.height() / 10) + " re f\n";
        // For a 200 x 100 page the content draws a 20 x 10 rectangle from y = 90 up to the top
        // edge. Its final newline is counted in /Length, so endstream can follow directly.
        object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    // Taken before the table is appended, because startxref must give the offset where the word
    // xref begins.
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    // Readers may seek by entry, so each must be exactly 20 bytes, including the space before the
    // newline. The first object follows the 9-byte header and becomes 0000000009.
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    QFile out(file);
    if (out.open(QIODevice::WriteOnly))
        out.write(pdf);
}

namespace {

// One page, laid out on an 842 x 595 grid stretched to the page.
void drawPage(QPainter &painter, const QSizeF &pageSize, const QImage &photo, int number)
{
    const QSizeF grid(842, 595);
    // One painter serves all pages, so without this save and the restore at the end the scaling
    // would multiply from page to page.
    painter.save();
    // Width and height scale separately: a 300 x 400 page uses about 0.36 across and 0.67 down,
    // which makes the round sun a tall ellipse.
    painter.scale(pageSize.width() / grid.width(), pageSize.height() / grid.height());
    const QRectF page(QPointF(0, 0), grid);
    QLinearGradient sky(page.topLeft(), page.bottomLeft());
    // The hue moves 37 degrees per page and wraps, so page 1 has 37 and page 10 has 10.
    sky.setColorAt(0, QColor::fromHsv((number * 37) % 360, 70, 250));
    sky.setColorAt(1, QColor(255, 250, 235));
    painter.fillRect(page, sky);

    QRadialGradient sun(QPointF(720, 110), 70);
    sun.setColorAt(0, QColor(255, 230, 90));
    sun.setColorAt(1, QColor(255, 160, 40));
    painter.setPen(Qt::NoPen);
    painter.setBrush(sun);
    painter.drawEllipse(QPointF(720, 110), 70, 70);

    QPainterPath hills;
    hills.moveTo(0, 470);
    // Six curves of 140 units reach x = 840, and the lines after them close the shape along the
    // bottom of the grid. The second control point depends on the page: for the first curve on
    // page 1 it is 520 - 40 = 480.
    for (int i = 0; i < 6; ++i)
        hills.cubicTo(i * 140 + 40, 400 + (i % 2) * 60, i * 140 + 100, 520 - ((i + number) % 3) * 40, (i + 1) * 140,
                      470);
    hills.lineTo(grid.width(), grid.height());
    hills.lineTo(0, grid.height());
    hills.closeSubpath();
    painter.setBrush(QColor(90, 160, 80));
    painter.drawPath(hills);

    painter.setBrush(QColor(250, 150, 60));
    // Both ellipses share an offset that repeats every ten pages: the larger one is centred at 230
    // on page 1, at 470 on page 9 and back at 200 on page 10.
    painter.drawEllipse(QPointF(200 + (number % 10) * 30, 300), 60, 42);
    painter.drawEllipse(QPointF(250 + (number % 10) * 30, 260), 30, 28);

    if (!photo.isNull())
        painter.drawImage(QRectF(40, 40, 480, 360), photo);

    painter.setPen(QColor(40, 30, 20));
    QFont body;
    body.setPointSizeF(18);
    painter.setFont(body);
    painter.drawText(QRectF(40, 455, 760, 110), Qt::AlignCenter | Qt::TextWordWrap,
                     QStringLiteral("小猫沿着小路慢慢地走。The little cat walks along the path. Page %1").arg(number));
    painter.restore();
}

} // namespace

// photoPerPage has an effect only together with photo, since without it the base image is null and
// no picture is drawn.
void writePictureBook(const QString &file, int pages, const PictureBookOptions &options)
{
    QPdfWriter writer(file);
    writer.setResolution(72); // painter units are points
    writer.setPageSize(QPageSize(options.pageSize, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    const QImage base = options.photo ? photoLikeImage(800, 600) : QImage();
    QPainter painter(&writer);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 1; i <= pages; ++i) {
        // The writer already has its first page open, so a new one is begun only between pages.
        if (i > 1)
            writer.newPage();
        // This copy shares its pixels with base through Qt's implicit sharing, which lets the
        // writer embed the picture once for all pages.
        QImage photo = base;
        if (options.photoPerPage && !base.isNull()) {
            // Shapes of its own, so the writer cannot share one image between pages.
            photo = base.copy();
            // The painter lives only in this block, so it has finished with the image before
            // drawPage reads it.
            QPainter over(&photo);
            over.setPen(Qt::NoPen);
            over.setBrush(QColor::fromHsv((i * 53) % 360, 200, 230));
            // The remainders keep the centre inside the 800 x 600 base image: page 9 gives 873 %
            // 800 = 73 and 549.
            over.drawEllipse(QPointF((i * 97) % 800, (i * 61) % 600), 90, 70);
            over.setBrush(QColor::fromHsv((i * 17) % 360, 160, 120));
            over.drawRect(QRectF((i * 43) % 700, (i * 29) % 500, 120, 90));
        }
        drawPage(painter, options.pageSize, photo, i);
    }
}

namespace {

// ImageMagick turns a PNG on stdin into the format named by prefix ("jp2:-", "group4:-").
QByteArray throughImageMagick(const QImage &image, const QStringList &options, QString *error)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QProcess convert;
    convert.start(QStringLiteral("convert"), QStringList{QStringLiteral("png:-")} + options);
    convert.write(png);
    // convert reads its input to the end, so without closing the channel it would go on waiting
    // until the timeout. On failure the result is empty and *error is set; on success *error is
    // left as it was.
    convert.closeWriteChannel();
    if (!convert.waitForFinished(300000) || convert.exitStatus() != QProcess::NormalExit || convert.exitCode() != 0) {
        *error = QStringLiteral("convert failed: ") + QString::fromLocal8Bit(convert.readAllStandardError());
        return {};
    }
    return convert.readAllStandardOutput();
}

// A drawing in black ink on white paper: outlines, hatching and lettering.
QImage lineArtImage(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(Qt::black);
    // A 2480-pixel-wide page gets 6-pixel lines, and small images keep at least 2.
    pen.setWidth(std::max(2, size.width() / 400));
    painter.setPen(pen);
    QRandomGenerator random(quint32(seed) + 7);
    for (int i = 0; i < 60; ++i) {
        const int x = int(random.bounded(size.width()));
        const int y = int(random.bounded(size.height()));
        const int r = 40 + int(random.bounded(size.width() / 6));
        painter.drawEllipse(QPoint(x, y), r, r * 2 / 3);
    }
    for (int y = size.height() / 2; y < size.height() * 3 / 4; y += 14)
        painter.drawLine(size.width() / 10, y, size.width() * 9 / 10, y + 40);
    QFont font;
    font.setPixelSize(size.height() / 30);
    painter.setFont(font);
    painter.drawText(QRect(0, size.height() / 20, size.width(), size.height() / 10), Qt::AlignCenter,
                     QStringLiteral("The little cat walks along the path."));
    painter.end();
    // Group 4 holds one bit per pixel. A plain threshold turns grey edges, such as those of
    // smoothed lettering, into black or white without scattering dither dots.
    return image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
}

// The image stream's dictionary entries and bytes for one distinct picture.
struct ScanImage {
    QByteArray dictionary;
    QByteArray bytes;
};

// The dictionary must describe exactly the bytes beside it: size, colour space, bit depth and
// filter change together. Callers check *error before using the result.
ScanImage makeScanImage(const ScannedBookOptions &options, int index, QString *error)
{
    const QSize size = options.pixels;
    const QByteArray dims = "/Width " + QByteArray::number(size.width()) + " /Height " + QByteArray::number(size.height());
    ScanImage out;
    if (options.kind == ScanKind::lineArt) {
        out.bytes = throughImageMagick(lineArtImage(size, index), {QStringLiteral("-monochrome"), QStringLiteral("group4:-")}, error);
        // /K -1 selects Group 4 coding, and /Columns must equal the encoded width or the rows
        // decode out of step. With /BlackIs1 false black decodes to 0, which is also black in
        // DeviceGray.
        out.dictionary = dims + " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode"
            + " /DecodeParms << /K -1 /Columns " + QByteArray::number(size.width()) + " /Rows "
            + QByteArray::number(size.height()) + " /BlackIs1 false >>";
        return out;
    }
    QImage photo = photoLikeImage(size.width(), size.height(), 42 + quint32(index));
    {
        // A figure of its own on each picture, so no two decode alike.
        QPainter over(&photo);
        over.setPen(Qt::NoPen);
        over.setBrush(QColor::fromHsv((index * 53) % 360, 200, 230));
        // The centre steps through 20, 35, 50 and 65 percent of the width. Index 4 is back at 20
        // percent, but with hue 212 instead of 0.
        over.drawEllipse(QPointF(size.width() * (0.2 + 0.15 * (index % 4)), size.height() * 0.4), size.width() / 6.0,
                         size.height() / 10.0);
    }
    if (options.kind == ScanKind::jpeg2000) {
        out.bytes = throughImageMagick(photo, {QStringLiteral("-quality"), QStringLiteral("35"), QStringLiteral("jp2:-")}, error);
        out.dictionary = dims + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /JPXDecode";
        return out;
    }
    QBuffer buffer(&out.bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(88);
    if (!writer.write(photo))
        *error = QStringLiteral("JPEG encoding failed: ") + writer.errorString();
    out.dictionary = dims + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode";
    return out;
}

} // namespace

QString writeScannedBook(const QString &file, int pages, const ScannedBookOptions &options)
{
    QString error;
    QList<ScanImage> images;
    // At least one image is made even for a count of zero or less, because the pages take a
    // remainder by the number of images. All encoding happens before the output is opened, so a
    // failure here leaves an existing file untouched.
    for (int i = 0; i < std::max(1, options.distinctImages) && error.isEmpty(); ++i)
        images.append(makeScanImage(options, i, &error));
    if (!error.isEmpty())
        return error;

    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + file;
    // Written straight to the file: a 300-page book is too large to assemble in memory twice.
    qint64 written = 0;
    QList<qint64> offsets;
    // Offsets come from this running count, so every byte of the file has to pass through put.
    const auto put = [&](const QByteArray &bytes) {
        out.write(bytes);
        written += bytes.size();
    };
    // hasStream is separate from the bytes so that an empty stream still gets its stream and
    // endstream keywords. The newline before endstream is not part of /Length.
    const auto object = [&](const QByteArray &head, const QByteArray &stream = {}, bool hasStream = false) {
        offsets.append(written);
        put(QByteArray::number(offsets.size()) + " 0 obj\n" + head);
        if (hasStream) {
            put("\nstream\n");
            put(stream);
            put("\nendstream");
        }
        put("\nendobj\n");
    };
    // The second line is a PDF comment with bytes above 127, the usual sign to transfer tools that
    // the file is binary.
    put("%PDF-1.5\n%\xe2\xe3\xcf\xd3\n");
    // 1 catalog, 2 pages, 3 font, the images, then per page: page, content. Pages share the
    // image objects (a 300-page book stays small), each page drawing its picture itself.
    const int firstImage = 4;
    // With four images they are objects 4 to 7, the first page is 8 with content 9, and the next
    // page is 10.
    const int firstPage = firstImage + int(images.size());
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(firstPage + 2 * i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (const ScanImage &image : std::as_const(images))
        object("<< /Type /XObject /Subtype /Image " + image.dictionary + " /Length " + QByteArray::number(image.bytes.size())
                   + " >>",
               image.bytes, true);
    // Pixels become points at 300 dpi: 2480 x 3508 gives 595.2 x 841.92, an A4 page.
    const double w = options.pixels.width() * 72.0 / 300;
    const double h = options.pixels.height() * 72.0 / 300;
    // Fixed notation, because PDF numbers have no exponent form.
    const QByteArray pw = QByteArray::number(w, 'f', 2);
    const QByteArray ph = QByteArray::number(h, 'f', 2);
    for (int i = 0; i < pages; ++i) {
        const int page = firstPage + 2 * i;
        QByteArray extra;
        // Written as given; PDF expects a multiple of 90.
        if (options.rotate != 0)
            extra += " /Rotate " + QByteArray::number(options.rotate);
        // Trims a tenth from each side, so an A4 page shows x from 59.52 to 535.68.
        if (options.cropped)
            extra += " /CropBox [" + QByteArray::number(w * 0.1, 'f', 2) + " " + QByteArray::number(h * 0.1, 'f', 2) + " "
                + QByteArray::number(w * 0.9, 'f', 2) + " " + QByteArray::number(h * 0.9, 'f', 2) + "]";
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pw + " " + ph + "]" + extra
               + " /Resources << /Font << /F1 3 0 R >> /XObject << /Im1 "
               + QByteArray::number(firstImage + i % images.size()) + " 0 R >> >> /Contents "
               + QByteArray::number(page + 1) + " 0 R >>");
        // An image fills the unit square, and cm stretches it to the page. Q undoes that scaling,
        // which would otherwise enlarge the text as well.
        QByteArray content = "q " + pw + " 0 0 " + ph + " 0 0 cm /Im1 Do Q\n";
        // At 12 percent across and 22 percent up, the line starts inside the crop box. On A4 that
        // is 71.4, 185.2 with a font size of 35.1.
        if (options.text)
            content += "BT /F1 " + QByteArray::number(h / 24, 'f', 1) + " Tf 0 0 0.6 rg " + QByteArray::number(w * 0.12, 'f', 1)
                + " " + QByteArray::number(h * 0.22, 'f', 1) + " Td (The little cat walks. Page " + QByteArray::number(i + 1)
                + ") Tj ET\n";
        object("<< /Length " + QByteArray::number(content.size()) + " >>", content, true);
    }
    const qint64 xref = written;
    QByteArray table = "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (qint64 offset : offsets)
        table += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    put(table + "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n");
    // QFile buffers its writes, so a full disk may show only when the rest is flushed here.
    if (!out.flush() || out.error() != QFileDevice::NoError)
        return QStringLiteral("cannot write ") + file;
    return {};
}

} // namespace zvtest
