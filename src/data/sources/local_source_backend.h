#pragma once

#include "data/sources/source_backend.h"

// A folder on this machine: the built-in local library ("local://...") or one the user chose
// ("file://..." or a plain path). Its files are used where they lie; nothing is cached.
class LocalSourceBackend : public SourceBackend {
public:
    explicit LocalSourceBackend(SourceEntity source);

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

    // The source's root folder, with the scanner's console line.
    static QString resolveLocalRoot(const QString &uri);
    static QString defaultLocalRoot();
    // A logical path inside a root: "/" or "" is the root itself.
    static QString joinLocalPath(const QString &root, const QString &path);

private:
    QString _root() const;
};

// A source that holds no files of its own: the built-in "recent" list and types this program
// does not know. It lists nothing; a path given to it can only be a file of this machine.
class NoFilesSourceBackend : public SourceBackend {
public:
    using SourceBackend::SourceBackend;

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
};

// The bytes of a local file (AppError "FileSystemException" when it can't be read).
QByteArray readLocalFile(const QString &file);
