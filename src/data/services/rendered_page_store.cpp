/*
 * Keeps encoded page pictures as files named by a hash, so load and save need no index and meet
 * only through keyFor. An empty _folder switches the store off: load then finds nothing and save
 * does nothing. Each save adds to a running byte count, and when that has grown enough _trim
 * deletes from the old end of the folder. load sets a new modification time on a hit, and that
 * time is what _trim sorts by.
 */
#include "data/services/rendered_page_store.h"

#include "utils/private_folder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <exception>

namespace {

const QString suffix = QStringLiteral(".jpg");

QString defaultFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty())
        return {};
    QDir().mkpath(cache);
    return QDir(cache).filePath(QStringLiteral("pages"));
}

} // namespace

RenderedPageStore::RenderedPageStore(QString folder, qint64 limitBytes) : _limitBytes(limitBytes)
{
    if (folder.isEmpty())
        folder = defaultFolder();
    if (folder.isEmpty())
        return;
    try {
        // A private folder: pages of a user's books are theirs alone.
        _folder = PrivateFolder::ensure(folder);
    } catch (const std::exception &) {
        _folder.clear(); // without a usable folder every page is simply rendered
    }
}

std::shared_ptr<RenderedPageStore> RenderedPageStore::shared()
{
    static const std::shared_ptr<RenderedPageStore> store = std::make_shared<RenderedPageStore>();
    return store;
}

QString RenderedPageStore::keyFor(const QString &filePath, int pageIndex, QSize pixelSize)
{
    const QFileInfo info(filePath);
    if (!info.isFile())
        return {};
    // Every part that could make a picture wrong goes into the hash. Page 0 at 800x600 of a
    // 1000-byte file hashes the path, "1000", the change time in milliseconds, "0" and "800x600",
    // joined by newlines.
    const QString identity = info.absoluteFilePath() + QLatin1Char('\n') + QString::number(info.size())
        + QLatin1Char('\n') + QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char('\n')
        + QString::number(pageIndex) + QLatin1Char('\n') + QString::number(pixelSize.width()) + QLatin1Char('x')
        + QString::number(pixelSize.height());
    return QString::fromLatin1(QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<QByteArray> RenderedPageStore::load(const QString &filePath, int pageIndex, QSize pixelSize) const
{
    if (_folder.isEmpty())
        return std::nullopt;
    const QString key = keyFor(filePath, pageIndex, pixelSize);
    if (key.isEmpty())
        return std::nullopt;
    QFile file(QDir(_folder).filePath(key + suffix));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return std::nullopt;
    // Used just now: the trim keeps it longer than the pages nobody opened.
    file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
    return bytes;
}

void RenderedPageStore::save(const QString &filePath, int pageIndex, QSize pixelSize, const QByteArray &jpeg)
{
    if (_folder.isEmpty() || jpeg.isEmpty())
        return;
    const QString key = keyFor(filePath, pageIndex, pixelSize);
    if (key.isEmpty())
        return;
    QSaveFile file(QDir(_folder).filePath(key + suffix));
    // A short write returns before commit, so the temporary file is dropped and a picture already
    // kept under this name stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size() || !file.commit())
        return;
    std::lock_guard lock(_trimMutex);
    _savedSinceTrim += jpeg.size();
    // Listing the folder on every save would be slow, so it waits for a sixteenth of the limit:
    // with the default 256 MiB, until more than 16 MiB were saved.
    if (_savedSinceTrim > _limitBytes / 16) {
        _savedSinceTrim = 0;
        _trim();
    }
}

void RenderedPageStore::_trim()
{
    QFileInfoList files = QDir(_folder).entryInfoList({QLatin1Char('*') + suffix}, QDir::Files, QDir::Time);
    qint64 total = 0;
    // Newest first: the ones past the limit are the least recently used.
    for (const QFileInfo &file : files) {
        // A removed file still counts, so once the limit is passed everything older goes too. With
        // a limit of 100 and sizes 60, 50, 10 the totals are 60, 110, 120, and the last two are
        // deleted.
        total += file.size();
        if (total > _limitBytes)
            QFile::remove(file.absoluteFilePath());
    }
}
