#pragma once

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

class PDFDoc;

// Pages that are scans (one large photo per page, maybe with a line of text) through Poppler's
// own renderer, with every JPEG decoded at the size it is drawn: libjpeg decodes at M/8 of the
// full size, so a 300-dpi page shown on a screen or as a thumbnail costs a fraction of a full
// decode. Everything else on the page (text, drawings, other images) is drawn as usual.
// Not thread-safe: one instance is used by one thread at a time (PdfRenderer's render thread).
class ScanPageRenderer {
public:
    ~ScanPageRenderer();
    ScanPageRenderer(const ScanPageRenderer &) = delete;
    ScanPageRenderer &operator=(const ScanPageRenderer &) = delete;

    // Nothing when Poppler cannot open the file or it needs a password.
    static std::unique_ptr<ScanPageRenderer> open(const QString &filePath);

    // Whether the page (0-based) draws a large photo (a JPEG, JPEG 2000 or fax image of at least
    // a million pixels): such a page renders faster here than in a general-purpose engine.
    bool isScan(int pageIndex);

    // The page (0-based) scaled to pixelSize, of which the top-left `visible` part, on white
    // (Format_RGB32); a null image when the page does not exist or nothing was rendered.
    QImage render(int pageIndex, QSize pixelSize, QSize visible);

private:
    ScanPageRenderer(std::unique_ptr<PDFDoc> document, const QString &filePath);
    std::unique_ptr<PDFDoc> _document;
    QFile _file;           // the same file, for reading a picture's bytes at once
    QByteArray _jpegBytes; // reused from picture to picture
};

// The JPEG in `data` decoded by libjpeg at the smallest scale M/8 (M = 1..8) whose picture is
// still at least `atLeast` in both directions: RGB888 for colour, Grayscale8 for grey. A null
// image for anything else (CMYK) or a broken file.
QImage decodeJpegScaled(const QByteArray &data, QSize atLeast);
