#pragma once

#include <QImage>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

namespace Poppler {
class Document;
}

// Poppler, through its Qt 6 binding: the second PDF engine behind PdfRenderer. It opens files
// that Qt PDF refuses and other desktop readers show without a word: AES-256 encryption with an
// empty user password, a damaged cross-reference table, a broken encryption dictionary.
// Poppler is not thread-safe either: every call is made on PdfRenderer's render thread.
class PopplerPdf {
public:
    struct Opened {
        Poppler::Document *document = nullptr; // freed with close()
        QList<QSizeF> pageSizes;               // points
        // Parser messages while opening (Poppler repairs a damaged file with hundreds of them):
        // how many there were and the first one. Messages are never printed one by one.
        int warnings = 0;
        QString firstWarning;
    };

    // Nothing when Poppler cannot open the file either, when it needs a password, or when it
    // finds no pages in it.
    static std::optional<Opened> open(const QString &filePath);
    // The page (0-based) scaled to pixelSize, of which the top-left `visible` part, on white
    // paper; a null image when Poppler rendered none.
    static QImage render(Poppler::Document *document, int pageIndex, QSize pixelSize, QSize visible);
    static void close(Poppler::Document *document);
};
