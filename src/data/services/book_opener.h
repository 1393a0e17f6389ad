#pragma once

#include "data/models/source_entity.h"
#include "data/services/remote_transfer.h"
#include "data/services/sync_file.h"
#include "data/sources/source_backend.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class PdfRenderer;
class SourceBackends;

// The companion files of a book: its audio and its sync file, and the sync file's table when
// it was read.
struct BookCompanions {
    std::optional<SourceFile> audio;
    std::optional<SourceFile> sync;
    // The loaded table (sorted by start time); none when there is no sync file or it could not
    // be used.
    std::optional<QList<SyncFile::PageSync>> syncPages;
};

// A book the reader can show: its PDF on this machine, open, with its companions.
struct OpenedBook {
    BookFile book;
    std::shared_ptr<PdfRenderer> document;
    BookCompanions companions;
    // What the reader tells the user about the opening (a server that could not be reached);
    // empty when all went as usual.
    QString notice;
};

// Opens a book for the reader from any source: brings its PDF to this machine (downloading it
// from a remote source, with progress), opens it, finds its audio and sync file beside it and
// reads the sync file. A service: it never touches a screen, it returns values and failures
// (AppError with the reader's texts), and it writes the reader's console lines ("Reader: ...").
class BookOpener : public QObject {
    Q_OBJECT
public:
    // The awaits of an opening, in order.
    enum class Step { book, companions, sync, audio };
    Q_ENUM(Step)

    using Progress = std::function<void(const TransferProgress &)>;

    explicit BookOpener(std::shared_ptr<SourceBackends> backends, QObject *parent = nullptr);
    ~BookOpener() override;

    // The opening sequence. path: a logical path inside the source, an absolute local path, or
    // a full "http://", "https://" or "file://" URL.
    QCoro::Task<OpenedBook> open(SourceEntity source, QString path, Progress progress = {});
    // Looks for the companions of a book opened before (after the sync editor wrote a file).
    QCoro::Task<BookCompanions> findCompanions(SourceEntity source, QString path, BookFile book);
    // Reads a sync file into its table, sorted by start time. None when it could not be read or
    // has the wrong shape (the reason goes to the console). Never fails.
    QCoro::Task<std::optional<QList<SyncFile::PageSync>>> loadSync(SourceEntity source, SourceFile sync);
    // What the audio player opens for a companion audio file.
    QCoro::Task<AudioMedia> audioMedia(SourceEntity source, SourceFile audio);

    // "pdf_cache/pdf_<key>.pdf" in the user's private cache folder: where a book given by its
    // full http(s) address is written (afresh at every opening).
    static QString pdfCacheFile(const SourceEntity &source, const QString &path);

    static inline const QString offlineNotice = QStringLiteral("服务器无法连接，正在使用离线副本");
    static inline const QString unreachedNotice = QStringLiteral("服务器无法连接，未能取得音频或同步文件");
    static inline const QString unreadableSyncNotice = QStringLiteral("同步文件无法读取，翻页不随朗读");

    static inline const QString audioCompanion = QStringLiteral("companion audio");
    static inline const QString syncCompanion = QStringLiteral("companion sync");

signals:
    // An opening reached one of its awaits (tests and loading views follow it).
    void stepStarted(BookOpener::Step step);
    // An opening ended, opened or failed.
    void openingEnded(bool opened);

private:
    std::shared_ptr<SourceBackends> _backends;
};
