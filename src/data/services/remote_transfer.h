#pragma once

#include "data/models/source_entity.h"
#include "platform/smb_session.h"
#include "platform/webdav_session.h"

#include <QElapsedTimer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// Progress of one download as a loading view shows it.
struct TransferProgress {
    QString loadingMessage;
    qint64 downloadedBytes = 0;
    // Announced by the server; absent when it announces none (an SMB share never does here).
    std::optional<qint64> totalBytes;
    // Average bytes per second since the download began.
    std::optional<double> speed;
    // downloadedBytes / totalBytes, only when the total is known and at least 1.
    std::optional<double> progress;

    // "1023 B", "1.0 KB", "1.5 MB", "2.0 GB".
    static QString formatBytes(qint64 bytes);
    // "1023 B/s", "1.5 KB/s", "2.50 MB/s", "1.00 GB/s".
    static QString formatSpeed(double bytesPerSecond);

    // "已下载：1.0 MB" without a known total, "25.0% （1.0 MB / 4.0 MB）" with one; empty before
    // the first byte.
    QString bytesLine() const;
    // "速度：1.5 KB/s"; empty before the first byte or while the speed is unknown.
    QString speedLine() const;
};

// How the WebDAV download of a screen words a refused status.
enum class TransferWebDavFailureText {
    PathAndStatus, // "WebDAV 下载失败: /dav/x.json (500)"
    StatusOnly,    // "WebDAV 下载失败: status=500"
    StatusError,   // an HttpStatusError, for a caller that words the status itself
};

// What differs between the screens' transfers; each screen has a preset.
struct TransferOptions {
    // A file the source does not hold is no error: SMB gives no file (or the override),
    // WebDAV gives the target without creating it.
    bool allowMissing = false;
    // Target file instead of the cache file (and, for HTTP, instead of the temporary one).
    std::optional<QString> localOverride;
    // Called before the first and after every received chunk of an actual transfer.
    std::function<void(const TransferProgress &)> onProgress;
    // Print the failure lines ("❌ SMB 下载网络错误: ", "❌ SMB 下载异常: ",
    // "❌ WebDAV 下载异常: ") and the missing-file line.
    bool consoleLines = false;
    // With allowMissing, every SMB failure after the source check gives no file.
    bool failureMeansNoFile = false;
    TransferWebDavFailureText webDavFailureText = TransferWebDavFailureText::PathAndStatus;

    // The reader: the book (with progress) and its companions (allowMissing).
    static TransferOptions reader(bool allowMissing,
                                  std::function<void(const TransferProgress &)> onProgress = {});
    // The sync editor.
    static TransferOptions syncEditor(bool allowMissing, std::optional<QString> localOverride = std::nullopt);
    // The sentence player: a missing file is always an error.
    static TransferOptions sentencePlayer();
};

// The server's file was changed since its local copy was read; nothing was stored.
class StoreConflictError : public AppError {
public:
    explicit StoreConflictError(const QString &remote)
        : AppError(ErrorKind::state, QStringLiteral("服务器上的文件已被修改: ") + remote)
    {
    }
};

// Fetches single files of a remote source into the local cache and stores written files back:
// SMB (through SmbSession, on its worker thread), WebDAV and plain HTTP (through WebDavSession;
// a WebDAV source's transfers go through that source's own session, which keeps its sign-in).
//
// The screens that use it differ only in their TransferOptions. A download never
// leaves a non-empty partial file under the target's name: it writes to a temporary name in the
// same folder and renames it once the transfer is complete, because a non-empty file in the
// cache is taken as the finished download by every screen. Every connection and HTTP client is
// closed on every path, and no message or console line carries a password, an Authorization
// header or URL user information.
class RemoteTransfer {
public:
    using WebDavFailureText = TransferWebDavFailureText;
    using Options = TransferOptions;

    static inline const QString smbDownloadWrongScheme = QStringLiteral("非 SMB 源，不能用 SMB 下载");
    static inline const QString smbUploadWrongScheme = QStringLiteral("非 SMB 源，不能用 SMB 上传");
    static inline const QString smbMissingPrefix = QStringLiteral("SMB 文件不存在: ");
    static inline const QString smbLoadingMessage = QStringLiteral("正在通过 SMB 从 NAS 加载 PDF…");
    // A server that did not answer a moment ago is not asked again at once.
    static inline const QString quietServerText = QStringLiteral("服务器刚才没有应答，稍后再试");
    static inline const QString httpLoadingMessage = QStringLiteral("正在通过网络加载 PDF（HTTP/WebDAV）…");

    // The local file, or none (a missing file with allowMissing, or with failureMeansNoFile any
    // failure after the source check). kept: the source's signed-in session, so the check of a
    // cached copy costs one request rather than a new connection; it stays open unless the
    // server could not be reached through it (its owner then opens a new one). Without it the
    // transfer opens a connection of its own and closes it.
    static QCoro::Task<std::optional<QString>> downloadSmbFileToLocal(QString path, SourceEntity source,
                                                                      Options options = {},
                                                                      std::shared_ptr<SmbSession> kept = {});
    // root: the path of the source's URI (the root of every remote path). A missing file with
    // allowMissing gives the localOverride, or none.
    static QCoro::Task<std::optional<QString>> downloadWebDavFileToLocal(WebDavSession &session, QString root,
                                                                         QString path, SourceEntity source,
                                                                         Options options = {});
    // Fetched every time, into the temporary folder under the URL's last path segment.
    static QCoro::Task<QString> downloadHttpToLocal(QString url, Options options = {});
    // ifUnchanged: only when the server's file is still the one the cache record beside
    // localFile describes (or, without a record, when there is none); else StoreConflictError.
    // After the upload, that record describes the server's new file.
    static QCoro::Task<void> uploadSmbFile(QString localFile, QString path, SourceEntity source,
                                           bool ifUnchanged = false);
    static QCoro::Task<void> uploadWebDavFile(WebDavSession &session, QString root, QString localFile, QString path,
                                              bool ifUnchanged = false);

    // The temporary-folder file name for an HTTP download: the URL's last path segment, or
    // "tmp_" + epoch milliseconds when there is none or it would name another folder.
    static QString httpFileNameFor(const QUrl &url);

    // The session progress of an HTTP download as a loading view shows it (none without report).
    static WebDavSession::Progress httpProgress(const std::function<void(const TransferProgress &)> &report);
    // A connection closed early can end a reply without an error: a body shorter than its
    // announced length is a cut-off transfer; the file it left is removed and this fails with
    // "SocketException".
    static void requireCompleteBody(const HttpResult &result, const QString &target, const QString &where);
};
