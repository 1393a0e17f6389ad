#pragma once

#include <QImage>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>

// PDF books and their audio, written by tests and benchmarks.
namespace zvtest {

// A sine tone of the given length made by ffmpeg (mp3 or m4a by the file's extension). The
// empty string when it worked, else what went wrong.
QString makeTone(const QString &file, double seconds, int frequencyHz = 440);

// Smooth colour fields with grain: compresses and renders like a photograph, not a flat fill.
QImage photoLikeImage(int width, int height, quint32 seed = 42);

// Pages of the given sizes in points, without margins; each page has a red square in its
// top-left tenth and is otherwise left blank (transparent in Qt PDF's output).
void writeMarkedPdf(const QString &file, const QList<QSizeF> &pages);

// Like writeMarkedPdf, but the file is written by hand, so any MediaBox can be given, even the
// ones a PDF writer refuses (0 x 0, negative sizes).
void writeRawMarkedPdf(const QString &file, const QList<QSizeF> &pages);

struct PictureBookOptions {
    QSizeF pageSize{300, 400}; // points
    bool photo = false;        // a photograph-like picture on every page
    bool photoPerPage = false; // ... a different one on each page (no image shared by pages)
};

// A picture book: a tinted sky, a sun, hills, optionally a photo, and text naming the page.
void writePictureBook(const QString &file, int pages, const PictureBookOptions &options = {});

// "Three.pdf" (three picture-book pages), "Three.mp3" (an 8 s tone) and "Three.sync.json"
// starting the pages at 0, 1.5 and 3 s, in folder. The empty string when it worked.
QString writeThreePageSyncedBook(const QString &folder);

// Kinds of scanned page: a 300-dpi photo as JPEG (DCTDecode), the same as JPEG 2000
// (JPXDecode), and black-and-white line art as CCITT Group 4 fax.
enum class ScanKind { jpeg, jpeg2000, lineArt };

struct ScannedBookOptions {
    ScanKind kind = ScanKind::jpeg;
    QSize pixels{2480, 3508};  // A4 at 300 dpi
    int distinctImages = 4;    // image objects the pages take in turn (keeps big books small)
    bool text = true;          // a line of text drawn over each page's picture
    int rotate = 0;            // the pages' /Rotate
    bool cropped = false;      // a /CropBox inside the MediaBox
};

// A scanned picture book, written by hand: each page draws one full-page image (the pages take
// distinctImages image objects in turn), optionally with a line of text over it. Fails with a
// message when an image could not be encoded (JPEG 2000 and Group 4 are made by ImageMagick);
// the empty string when it worked.
QString writeScannedBook(const QString &file, int pages, const ScannedBookOptions &options = {});

} // namespace zvtest
