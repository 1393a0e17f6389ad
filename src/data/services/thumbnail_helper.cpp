#include "data/services/thumbnail_helper.h"

#include "platform/pdf_renderer.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "utils/private_folder.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QDateTime>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <exception>

namespace {

const QString prefix = QStringLiteral("ThumbnailHelper: ");

// Encodes and writes the thumbnail; runs on a pool thread so a slow disk can't stall the UI.
void writePng(const QImage &image, const QString &thumbPath)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw AppError(ErrorKind::image, QStringLiteral("PNG encoding failed"));
    // Written aside and renamed, so a tile never reads a half-written picture.
    QSaveFile file(thumbPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw AppError(ErrorKind::fileSystem,
                       QStringLiteral("cannot write %1: %2").arg(thumbPath, file.errorString()));
}

// The PDF files whose thumbnail failed in this session (by path, size and time of change): a
// page that cannot be drawn is not drawn again at every opening; a changed file gets a new try.
QSet<QString> &failedFiles()
{
    static QSet<QString> failed;
    return failed;
}

QString fileIdentity(const QString &localPdfPath)
{
    const QFileInfo info(localPdfPath);
    return info.absoluteFilePath() + QLatin1Char('\n') + QString::number(info.size()) + QLatin1Char('\n')
        + QString::number(info.lastModified().toMSecsSinceEpoch());
}

} // namespace

ThumbnailNotifier &ThumbnailNotifier::instance()
{
    static ThumbnailNotifier notifier;
    return notifier;
}

QString ThumbnailHelper::buildThumbKey(const SourceEntity &source, const QString &path)
{
    const QByteArray text = (QString::number(source.id) + QStringLiteral("::") + path).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

QString ThumbnailHelper::_ensureThumbDir()
{
    // In the user's own cache folder, private to the user: a shared temporary folder would let
    // another local user read every cover, or plant a link that a thumbnail is written through.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty())
        throw AppError(ErrorKind::fileSystem, QStringLiteral("no cache folder for the thumbnails"));
    QDir().mkpath(cache);
    return PrivateFolder::ensure(QDir(cache).filePath(QStringLiteral("thumbs")));
}

QString ThumbnailHelper::getBookThumbPath(const SourceEntity &source, const QString &path)
{
    return QDir(_ensureThumbDir()).filePath(QStringLiteral("thumb_") + buildThumbKey(source, path)
                                            + QStringLiteral(".png"));
}

QCoro::Task<void> ThumbnailHelper::ensurePdfThumbnail(QString localPdfPath, QString path, SourceEntity source)
{
    QString identity;
    try {
        const QString thumbPath = getBookThumbPath(source, path);
        if (!QFileInfo(localPdfPath).isFile()) {
            Diagnostics::log(prefix, QStringLiteral("pdf 文件不存在，无法生成缩略图: ") + localPdfPath);
            co_return;
        }
        identity = fileIdentity(localPdfPath);
        if (failedFiles().contains(identity))
            co_return;
        QImage image;
        {
            std::shared_ptr<PdfRenderer> pdf = co_await PdfRenderer::open(localPdfPath);
            const QSizeF page = pdf->pageSize(0);
            if (pdf->pageCount() < 1 || !(page.width() > 0) || !(page.height() > 0))
                throw AppError(ErrorKind::pdf, QStringLiteral("the PDF has no first page"));
            // 400 wide in the page's proportions; of a very tall page only the top is drawn,
            // of a very wide one a thin strip at least a few pixels high.
            const double height = std::clamp(thumbWidth * page.height() / page.width(),
                                             double(PdfRenderer::minRenderSide), 1.0e9);
            image = co_await pdf->renderPage(0, QSize(thumbWidth, int(height)), maxThumbHeight);
            pdf->close();
        }
        if (image.isNull()) {
            failedFiles().insert(identity);
            Diagnostics::log(prefix, QStringLiteral("渲染第一页得到的图片为 null"));
            co_return;
        }
        auto job = [image, thumbPath]() -> std::exception_ptr {
            try {
                writePng(image, thumbPath);
                return {};
            } catch (...) {
                return std::current_exception();
            }
        };
        const std::exception_ptr writeFailure = co_await QtConcurrent::run(job);
        if (writeFailure)
            std::rethrow_exception(writeFailure);
        Diagnostics::log(prefix, QStringLiteral("缩略图已生成 -> ") + thumbPath);
        emit ThumbnailNotifier::instance().written(thumbPath);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // A file that cannot be drawn fails again the same way; a disk that refused the
        // picture may take it next time.
        if (!identity.isEmpty() && errorKindOf(failure) != ErrorKind::fileSystem)
            failedFiles().insert(identity);
        Diagnostics::logError(prefix, QStringLiteral("生成缩略图失败: ") + describeError(failure), failure);
    }
}
