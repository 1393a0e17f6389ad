#pragma once

#include "utils/app_error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

// A failed SMB operation, typed by what the caller can do about it.
class SmbError : public AppError {
public:
    enum class Category {
        Socket,       // the server could not be reached or stopped answering
        NotFound,     // no such file or folder, or not the kind that was asked for
        AccessDenied, // authentication refused or no permission
        Other,
    };

    SmbError(Category category, int errorNumber, const QString &message);

    Category category() const { return _category; }
    // The errno the library reported (0 when the failure did not come from it).
    int errorNumber() const { return _errorNumber; }

    static Category categoryOf(int errorNumber);
    // "what: strerror(errno)" under the category of errno.
    static SmbError fromErrno(int errorNumber, const QString &what);

private:
    Category _category;
    int _errorNumber;
};

struct SmbCredentials {
    QString domain;
    QString user;
    QString password;
};

struct SmbStat {
    bool isDirectory = false;
    quint64 size = 0;
    // Time of the last change, milliseconds since the epoch.
    qint64 modifiedMs = 0;
};

// One child of a listed folder as the server gave it (the name is untrusted).
struct SmbDirEntry {
    static constexpr quint16 directoryAttribute = 0x10;

    QString name;
    quint16 attributes = 0;
    quint64 size = 0;

    bool isDirectory() const { return attributes & directoryAttribute; }
};

namespace smbdetail {
struct Connection;
struct OpenFile;
} // namespace smbdetail

// An open remote file, read chunk by chunk. Closed by close() or, unawaited, when destroyed.
class SmbReader {
public:
    // A handle that is not open (every read fails).
    SmbReader() = default;
    SmbReader(SmbReader &&) noexcept = default;
    SmbReader &operator=(SmbReader &&) noexcept;
    ~SmbReader();

    // The size the server reported when the file was opened.
    quint64 size() const { return _size; }
    // Up to maxBytes of the next bytes; empty at the end of the file.
    QCoro::Task<QByteArray> read(qint64 maxBytes = 1 << 20);
    QCoro::Task<void> close();

private:
    friend class SmbSession;
    SmbReader(std::shared_ptr<smbdetail::OpenFile> file, quint64 size);
    std::shared_ptr<smbdetail::OpenFile> _file;
    quint64 _size = 0;
};

// A remote file being written (created or emptied when opened). Its content is complete only
// once close() has succeeded.
class SmbWriter {
public:
    // A handle that is not open (every write fails).
    SmbWriter() = default;
    SmbWriter(SmbWriter &&) noexcept = default;
    SmbWriter &operator=(SmbWriter &&) noexcept;
    ~SmbWriter();

    QCoro::Task<void> write(QByteArray chunk);
    QCoro::Task<void> close();

private:
    friend class SmbSession;
    explicit SmbWriter(std::shared_ptr<smbdetail::OpenFile> file);
    std::shared_ptr<smbdetail::OpenFile> _file;
};

// One connection to an SMB server (NTLM user authentication, dialect negotiated by the
// library) over libsmbclient.
//
// libsmbclient is not thread-safe, not even with one context per thread, and every call
// blocks. So every libsmbclient call of the process runs on one SMB worker thread, one after
// another, and callers only await the result; the UI event loop never waits on the library.
//
// Each session has a context of its own, created on first use and shut down by close() (or
// when the session is destroyed). Credentials reach the library only through its
// authentication callback, never inside a URL; a refused login fails instead of falling back
// to an anonymous one.
//
// A silent server: the library gives up on a fresh connection after libraryTimeoutMs, but on
// an open one it can block several times as long. Awaiting callers therefore also watch the
// worker: when no SMB request has completed for silenceLimitMs since the call was made, the
// call fails with a socket-level "timed out" and is marked abandoned. The worker may stay
// stuck inside the library after that; abandoned calls queued behind it are skipped when
// their turn comes, so once the server answers again (or the library gives up) the queue
// drains at once and later calls run normally.
//
// Remote paths are "/"-separated and begin with the share name ("/Books/Kids/Story.pdf").
class SmbSession {
public:
    static constexpr int libraryTimeoutMs = 8000;
    static constexpr int silenceLimitMs = 10000;

    SmbSession(QString host, SmbCredentials credentials);
    SmbSession(SmbSession &&) noexcept = default;
    SmbSession &operator=(SmbSession &&) noexcept;
    ~SmbSession();

    // "smb://host/path" with the path percent-encoded for the library; never carries
    // credentials, so it is safe in messages.
    QString urlFor(const QString &remotePath) const;

    // None when nothing exists at the path (or a parent is not a folder).
    QCoro::Task<std::optional<SmbStat>> stat(QString remotePath);
    // The children of a folder ("." and ".." included, as the server gives them) in one
    // request sequence without a lookup per child. A path that does not exist or is not a
    // folder fails with Category::NotFound. The path "/" lists the server's disk shares as
    // folders (without the hidden ones whose names end in "$").
    QCoro::Task<QList<SmbDirEntry>> listDirectory(QString remotePath);
    QCoro::Task<SmbReader> openRead(QString remotePath);
    QCoro::Task<SmbWriter> openWrite(QString remotePath);
    QCoro::Task<void> makeDirectory(QString remotePath);

    // Shuts the connection down on the worker without waiting for it (closing never fails
    // for the caller). Files still open on this session are closed with it.
    void close();
    // False once close() has run: a session kept for later use is then replaced.
    bool isOpen() const { return bool(_connection); }

private:
    std::shared_ptr<smbdetail::Connection> _connection;
};
