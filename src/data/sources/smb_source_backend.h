#pragma once

#include "data/sources/source_backend.h"
#include "platform/smb_session.h"

#include <memory>

// An SMB share of a NAS. Its files are fetched into the cache before anything reads or plays
// them (the audio player cannot open smb:// addresses). Fetches go through one signed-in
// connection kept for the back end's life, so checking a cached copy against the server is one
// request; a connection through which the server could not be reached is replaced on the next
// fetch. Other operations open their own connection and close it.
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
    QCoro::Task<std::optional<BookFile>> fetchBook(QString path, Progress progress) override;

    // read() gives up on files larger than this.
    static constexpr qint64 maxReadBytes = 64 * 1024 * 1024;

private:
    // The kept connection, opened on first use (none when the source cannot sign in).
    std::shared_ptr<SmbSession> keptSession();

    std::shared_ptr<SmbSession> _session;
};
