#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

// Rendered pages kept on disk between runs, so that reopening a book shows its page at once:
// one JPEG per page and pixel size in the "pages" folder of the user's private cache folder,
// named after the book file's identity (absolute path, size, time of change), the page and
// the size. A file that changed gets new names, so nothing stale is ever read; old pictures are
// trimmed, the least recently used first, when the folder grows past its limit.
// Safe to use from several threads at once.
class RenderedPageStore {
public:
    // The store in `folder` (made private when missing); the default is the user's cache.
    explicit RenderedPageStore(QString folder = {}, qint64 limitBytes = 256LL * 1024 * 1024);

    // The store the screens share, in the user's cache folder.
    static std::shared_ptr<RenderedPageStore> shared();

    // The name a page's picture is kept under, or empty when the file cannot be found.
    static QString keyFor(const QString &filePath, int pageIndex, QSize pixelSize);

    // The kept JPEG of the page (0-based) of the file at that size; nothing when none is kept,
    // the store cannot be used, or the file changed since.
    std::optional<QByteArray> load(const QString &filePath, int pageIndex, QSize pixelSize) const;
    // Keeps the page's JPEG: written aside and renamed, so no half-written file ever carries a
    // page's name. Failures are quiet (the picture is rendered again next time).
    void save(const QString &filePath, int pageIndex, QSize pixelSize, const QByteArray &jpeg);

    const QString &folder() const { return _folder; }

private:
    void _trim();

    QString _folder;
    qint64 _limitBytes;
    std::mutex _trimMutex;
    qint64 _savedSinceTrim = 0;
};
