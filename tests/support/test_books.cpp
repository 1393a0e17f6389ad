#include "support/test_books.h"

#include <QDir>
#include <QFile>

#include <QFile>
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
    sync.write(R"({"version":1,"sync":{"pages":[{"index":1,"startMs":0,"endMs":1500},)"
               R"({"index":2,"startMs":1500,"endMs":3000},{"index":3,"startMs":3000,"endMs":8000}]}})");
    return {};
}

QString makeTone(const QString &file, double seconds, int frequencyHz)
{
    QProcess ffmpeg;
    const QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-loglevel"),
                           QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=frequency=%1:duration=%2").arg(frequencyHz).arg(seconds), file};
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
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
            const double fx = double(x) / width;
            const double fy = double(y) / height;
            const int grain = int(random.bounded(24)) - 12;
            const int r = int(128 + 100 * std::sin(fx * 6.1 + fy * 2.3)) + grain;
            const int g = int(140 + 90 * std::sin(fy * 5.3 - fx * 1.7)) + grain;
            const int b = int(120 + 110 * std::cos((fx + fy) * 4.2)) + grain;
            line[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    return image;
}

void writeMarkedPdf(const QString &file, const QList<QSizeF> &pages)
{
    QPdfWriter writer(file);
    writer.setResolution(72); // one device pixel per point
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(pages.first(), QPageSize::Point));
    QPainter painter(&writer);
    for (int i = 0; i < pages.size(); ++i) {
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
    const auto object = [&](const QByteArray &body) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    QByteArray kids;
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
        object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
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
    painter.save();
    painter.scale(pageSize.width() / grid.width(), pageSize.height() / grid.height());
    const QRectF page(QPointF(0, 0), grid);
    QLinearGradient sky(page.topLeft(), page.bottomLeft());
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
    for (int i = 0; i < 6; ++i)
        hills.cubicTo(i * 140 + 40, 400 + (i % 2) * 60, i * 140 + 100, 520 - ((i + number) % 3) * 40, (i + 1) * 140,
                      470);
    hills.lineTo(grid.width(), grid.height());
    hills.lineTo(0, grid.height());
    hills.closeSubpath();
    painter.setBrush(QColor(90, 160, 80));
    painter.drawPath(hills);

    painter.setBrush(QColor(250, 150, 60));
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
        if (i > 1)
            writer.newPage();
        QImage photo = base;
        if (options.photoPerPage && !base.isNull()) {
            // Shapes of its own, so the writer cannot share one image between pages.
            photo = base.copy();
            QPainter over(&photo);
            over.setPen(Qt::NoPen);
            over.setBrush(QColor::fromHsv((i * 53) % 360, 200, 230));
            over.drawEllipse(QPointF((i * 97) % 800, (i * 61) % 600), 90, 70);
            over.setBrush(QColor::fromHsv((i * 17) % 360, 160, 120));
            over.drawRect(QRectF((i * 43) % 700, (i * 29) % 500, 120, 90));
        }
        drawPage(painter, options.pageSize, photo, i);
    }
}

} // namespace zvtest
