/*
 * Lists one folder of a source, choosing the reader by the source's type. WebDAV and SMB requests
 * go straight to their clients; a local request is first turned into a disk path and then read on
 * a worker thread. The worker only sorts the children into folders, media files and sync-file base
 * names, and LibraryListing turns these into the final entries. Failures on the worker are carried
 * back and thrown again in the awaiting coroutine.
 */
#include "data/services/file_scanner.h"

#include "data/services/library_listing.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "utils/source_file_helper.h"

#include <QFile>
#include <QFuture>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

const QString scanPrefix = QStringLiteral("SCAN LOCAL: ");

// Gives for example "Directory listing failed, path = '/music' (OS Error: Permission denied, errno
// = 13)". The system's message comes in the locale's encoding, hence fromLocal8Bit.
QString osErrorText(const QString &what, const QString &path, const std::error_code &ec)
{
    return QStringLiteral("%1, path = '%2' (OS Error: %3, errno = %4)")
        .arg(what, path, QString::fromLocal8Bit(ec.message()))
        .arg(ec.value());
}

// Kind of a child as the directory listing reports it, links not followed. Most file systems
// report the type with the name, so this costs no extra system call per child.
QString kindOf(const fs::directory_entry &entry)
{
    // The link test has to come first: is_directory and is_regular_file follow links, so a link to
    // a folder would otherwise be reported as a directory and listed. The overloads taking an
    // error code return false on failure instead of throwing, so a child whose type cannot be read
    // ends up as "other".
    std::error_code ec;
    if (entry.is_symlink(ec))
        return QStringLiteral("link");
    if (entry.is_directory(ec))
        return QStringLiteral("directory");
    if (entry.is_regular_file(ec))
        return QStringLiteral("file");
    return QStringLiteral("other");
}

// Reads one local folder and builds its entries. Runs on a worker thread: a slow or hung
// disk must not freeze the UI. The UI thread awaits the result, so console lines written
// here still follow the ones written before in order.
QList<LibraryEntry> listLocalFolder(const QString &scanPath, const QString &path,
                                    const QString &bookKeyPrefix)
{
    const fs::path dir(QFile::encodeName(scanPath).toStdString());
    std::error_code ec;
    // A missing folder, an empty path or a path that is not a folder gives an empty list, not an
    // error. Only a folder that exists but cannot be read goes on to the throws below.
    const bool exists = !scanPath.isEmpty() && fs::is_directory(dir, ec);
    Diagnostics::log(scanPrefix, QStringLiteral("dir.exists=") + (exists ? QStringLiteral("true")
                                                                         : QStringLiteral("false")));
    if (!exists)
        return {};

    QList<LibraryEntry> folders;
    QList<LibraryListing::FileItem> files;
    QSet<QString> syncBases;

    fs::directory_iterator it(dir, ec);
    // On failure the iterator equals the end iterator, so without this check an unreadable folder
    // would look like an empty one.
    if (ec)
        throw AppError(QStringLiteral("FileSystemException"),
                       osErrorText(QStringLiteral("Directory listing failed"), scanPath, ec));
    // Computed once for the whole folder. The loop appends bare names to it, so it has to end with
    // the separator already.
    const QString childPrefix = SourceFileHelper::joinLocal(scanPath, QString());
    // The loop header has no step because the advance at the bottom needs its error code checked
    // before the end condition is tested.
    for (const fs::directory_iterator end; it != end;) {
        const fs::directory_entry &entry = *it;
        const QString name = QFile::decodeName(QByteArray::fromStdString(entry.path().filename().native()));
        // Names starting with a dot are left out without a log line.
        if (!name.isEmpty() && !name.startsWith(QLatin1Char('.'))) {
            const QString childPath = childPrefix + name;
            const QString kind = kindOf(entry);
            if (LibraryListing::isUnsafeName(name)) {
                // A "\" in a Linux file name would turn into a separator on other systems
                // and in the cache layout.
                Diagnostics::log(scanPrefix, QStringLiteral("unsafe name skipped, path=") + childPath);
            } else {
                Diagnostics::log(scanPrefix, QStringLiteral("entity=") + kind + QStringLiteral("  path=") + childPath);
                if (kind == QLatin1String("directory")) {
                    folders.append(LibraryListing::folderEntry(path, name));
                } else if (kind == QLatin1String("file")) {
                    // A sync file gets no entry of its own. Its base name is only collected here,
                    // because directory order is unspecified and the PDF or audio it belongs to
                    // may come later.
                    if (LibraryListing::isSyncFileName(name)) {
                        const QString base = LibraryListing::baseNameForMatch(name);
                        syncBases.insert(base);
                        Diagnostics::log(scanPrefix, QStringLiteral("found sync file, name=") + name
                                                         + QStringLiteral(", base=") + base);
                    } else {
                        const QString ext = LibraryListing::extensionOf(name);
                        const auto group = LibraryListing::typeGroup(ext);
                        Diagnostics::log(scanPrefix, QStringLiteral("file name=") + name + QStringLiteral(" ext=")
                                                         + ext + QStringLiteral(" typeGroup=")
                                                         + group.value_or(QStringLiteral("null")));
                        // A file with an unknown extension is logged above but not listed.
                        if (group)
                            files.append({name, LibraryListing::joinLogicalChild(path, name), childPath});
                    }
                } else {
                    // Links (and pipes, sockets, devices) are never followed or opened.
                    QString description = kind;
                    // Indexing is valid because kind is never empty; here it is "link" or "other".
                    description[0] = description[0].toUpper();
                    Diagnostics::log(QStringLiteral("Unknown local entity: "),
                                     kind + QStringLiteral("  ") + description + QStringLiteral(": '")
                                         + childPath + QLatin1Char('\''));
                }
            }
        }
        // The plain ++ would throw a filesystem_error instead of the AppError callers expect. A
        // failed increment also leaves the iterator at the end, so an unchecked error would pass a
        // partial listing off as complete. The reference entry refers to the iterator's current
        // element and must not be used after this step.
        it.increment(ec);
        if (ec)
            throw AppError(QStringLiteral("FileSystemException"),
                           osErrorText(QStringLiteral("Directory listing failed"), scanPath, ec));
    }
    // The last argument keeps each file's disk path in its entry, which only local files have.
    return LibraryListing::buildEntries(folders, files, syncBases, bookKeyPrefix, true);
}

} // namespace

// The parameters are taken by value because a coroutine's reference parameters could dangle once
// the caller's arguments are gone and it is still suspended.
QCoro::Task<QList<LibraryEntry>> FileScanner::scan(SourceEntity source, QString path,
                                                   QPointer<QWidget> context)
{
    if (source.type == QLatin1String("local") || source.type == QLatin1String("local_custom"))
        co_return co_await _scanLocal(std::move(source), std::move(path));
    if (source.type == QLatin1String("webdav"))
        co_return co_await _webDavClient.listDirectory(std::move(source), std::move(path), context);
    if (source.type == QLatin1String("smb"))
        co_return co_await _smbClient.listDirectory(std::move(source), std::move(path), context);
    // "recent" and unknown types list nothing.
    co_return QList<LibraryEntry>{};
}

QString FileScanner::_defaultLocalRoot()
{
    return SourceFileHelper::defaultLocalBasePath();
}

QString FileScanner::_resolveLocalRoot(const QString &uri)
{
    static const QString prefix = QStringLiteral("RESOLVE LOCAL ROOT: ");
    const QString root = SourceFileHelper::localRootOf(uri);
    if (uri.startsWith(QLatin1String("file://")))
        Diagnostics::log(prefix, QStringLiteral("file:// -> ") + root);
    else if (uri.startsWith(QLatin1String("local://")))
        Diagnostics::log(prefix, QStringLiteral("local:// + rel=") + uri.mid(8) + QStringLiteral(" -> ") + root);
    else
        Diagnostics::log(prefix, QStringLiteral("raw uri used -> ") + uri);
    return root;
}

QString FileScanner::_joinLocalPath(const QString &root, const QString &path)
{
    // Both the empty path and "/" mean the source's root folder. For other paths one leading slash
    // is dropped so that the logical path is joined as relative: "/Jazz/Live" under "/music" is
    // joined as "Jazz/Live".
    if (path.isEmpty() || path == QLatin1String("/"))
        return root;
    return SourceFileHelper::joinLocal(root, path.startsWith(QLatin1Char('/')) ? path.mid(1) : path);
}

QCoro::Task<QList<LibraryEntry>> FileScanner::_scanLocal(SourceEntity source, QString path)
{
    const QString root = _resolveLocalRoot(source.uri);
    const QString scanPath = _joinLocalPath(root, path);
    Diagnostics::log(scanPrefix, QStringLiteral("source.type=") + source.type + QStringLiteral(" uri=") + source.uri);
    Diagnostics::log(scanPrefix, QStringLiteral("rootPath=") + root + QStringLiteral(" currentPath=") + path
                                     + QStringLiteral(" scanPath=") + scanPath);

    struct Outcome {
        QList<LibraryEntry> entries;
        std::exception_ptr error;
    };
    // Becomes the start of every book key, so equal paths in two sources stay apart: source 7 and
    // "/Jazz/a.pdf" give "local:7:/Jazz/a.pdf".
    const QString bookKeyPrefix = QStringLiteral("local:") + QString::number(source.id) + QLatin1Char(':');
    // The lambda captures copies, so the worker does not depend on the coroutine's frame. Anything
    // thrown is stored in Outcome, since QtConcurrent does not pass on arbitrary exception types
    // unchanged.
    QFuture<Outcome> future = QtConcurrent::run([scanPath, path, bookKeyPrefix] {
        Outcome outcome;
        try {
            outcome.entries = listLocalFolder(scanPath, path, bookKeyPrefix);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(outcome.entries);
}
