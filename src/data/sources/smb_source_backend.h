#pragma once

#include "data/sources/source_backend.h"

// An SMB share of a NAS. Its files are fetched into the cache before anything reads or plays
// them (the audio player cannot open smb:// addresses); each operation opens its own connection
// and closes it.
class SmbSourceBackend : public SourceBackend {
public:
    explicit SmbSourceBackend(SourceEntity source);

    QCoro::Task<Listing> list(QString path) override;
    QCoro::Task<bool> exists(QString path) override;
    std::optional<QString> localFileFor(const QString &path) const override;
    QCoro::Task<std::optional<QString>> fetch(QString path, TransferOptions options = {}) override;
    QCoro::Task<void> store(QString localFile, QString path, StoreMode mode = StoreMode::replace) override;
    QCoro::Task<std::optional<SourceFile>> firstCompanion(QString path, QStringList names,
                                                          CompanionSearch search) override;
    QCoro::Task<std::optional<AudioMedia>> playerAddress(QString path) override;
    QCoro::Task<QByteArray> read(QString path) override;
    QCoro::Task<std::optional<BookFile>> fetchBook(QString path, QString freshTarget, Progress progress) override;

    // read() gives up on files larger than this.
    static constexpr qint64 maxReadBytes = 64 * 1024 * 1024;
};
