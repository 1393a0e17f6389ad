/*
 * Serves library files straight from this machine's disk. LocalSourceBackend turns a logical path
 * into a real one by joining it to the source's root and passing it through openableLocal, which
 * deals with names that are not UTF-8; its file operations start from localFileFor. Folder listing
 * runs on a worker thread, and its result or exception is carried back to the awaiting coroutine.
 * NoFilesSourceBackend has no root and takes a path as it stands. Both share readLocalFile and the
 * rule in missing for absent files.
 */
#include "data/sources/local_source_backend.h"

#include "data/services/library_listing.h"
#include "data/services/source_file_helper.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "utils/private_folder.h"
#include "platform/local_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

const QString scanPrefix = QStringLiteral("SCAN LOCAL: ");

// The system's message comes in the local 8-bit encoding and has to be converted before it joins
// the text.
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
    // Links must be asked about first: the two later tests follow a link, so a link to a folder
    // would pass as a folder. With an error code the tests don't throw; a child whose type can't
    // be read ends up as "other".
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
    // A folder that is missing, or a path that is a file, gives an empty listing rather than an
    // error. Only a folder that exists but can't be read throws.
    const bool exists = !scanPath.isEmpty() && fs::is_directory(dir, ec);
    Diagnostics::log(scanPrefix, QStringLiteral("dir.exists=") + (exists ? QStringLiteral("true")
                                                                         : QStringLiteral("false")));
    if (!exists)
        return {};

    QList<LibraryEntry> folders;
    QList<LibraryListing::FileItem> files;
    // Base names of the sync files seen. They are matched with the books only after the loop,
    // because the directory order is arbitrary and a sync file may come before or after its book.
    QSet<QString> syncBases;

    fs::directory_iterator it(dir, ec);
    if (ec)
        throw AppError(ErrorKind::fileSystem,
                       osErrorText(QStringLiteral("Directory listing failed"), scanPath, ec));
    const QString childPrefix = SourceFileHelper::joinLocal(scanPath, QString());
    // The loop steps by hand because ++ would throw the library's own exception, while
    // increment(ec) lets the failure become an AppError.
    for (const fs::directory_iterator end; it != end;) {
        // This refers to the iterator's current element and is valid only until the increment at
        // the end of the loop.
        const fs::directory_entry &entry = *it;
        // GBK names from old archives show decoded; localFileFor finds them again.
        const QString name = LocalNames::decode(QByteArray::fromStdString(entry.path().filename().native()));
        // Hidden children, whose names start with a dot, are left out without a console line.
        if (!name.isEmpty() && !name.startsWith(QLatin1Char('.'))) {
            // Built from the shown name, so for a decoded name this is not the path on disk; it
            // has to go through openableLocal before it is opened.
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
                    // A sync file gets no entry of its own; only its base name is remembered.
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
                        // A file whose extension belongs to no type group is logged with "null"
                        // and left out of the listing.
                        if (group)
                            files.append({name, LibraryListing::joinLogicalChild(path, name), childPath});
                    }
                } else {
                    // Links (and pipes, sockets, devices) are never followed or opened.
                    QString description = kind;
                    // Capitalises the first letter, "link" to "Link". kindOf never returns an
                    // empty text, so index 0 exists.
                    description[0] = description[0].toUpper();
                    Diagnostics::log(QStringLiteral("Unknown local entity: "),
                                     kind + QStringLiteral("  ") + description + QStringLiteral(": '")
                                         + childPath + QLatin1Char('\''));
                }
            }
        }
        it.increment(ec);
        // Test at once: a failed increment also leaves the iterator at the end, so without this a
        // read error halfway would pass for a complete, shorter listing.
        if (ec)
            throw AppError(ErrorKind::fileSystem,
                           osErrorText(QStringLiteral("Directory listing failed"), scanPath, ec));
    }
    return LibraryListing::buildEntries(folders, files, syncBases, bookKeyPrefix, true);
}

} // namespace

// Holds the whole file in memory and blocks the calling thread until it is read.
QByteArray readLocalFile(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw AppError(ErrorKind::fileSystem,
                       QStringLiteral("无法读取文件: ") + file + QStringLiteral(" (") + f.errorString() + QStringLiteral(")"));
    return f.readAll();
}

namespace {

// Where the links to files with names that are not UTF-8 are kept; empty when the private
// folder cannot be had (such files then stay unopenable, as everything else works).
QString nameLinkFolder()
{
    try {
        return PrivateFolder::ensure(
            QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("name-links")));
    } catch (const std::exception &e) {
        Diagnostics::log(scanPrefix, QStringLiteral("no folder for name links: ") + describeError(e));
        return {};
    }
}

// A local path made of shown names, as a path that opens it.
QString openableLocal(const QString &path)
{
    // Worked out on the first call and kept for the life of the process, the empty result of a
    // failure included.
    static const QString links = nameLinkFolder();
    return LocalNames::openable(path, links);
}

// The common answer for a file that isn't there: with allowMissing the caller gets its
// localOverride back, which may be empty, otherwise an exception.
std::optional<QString> missing(const QString &file, const TransferOptions &options)
{
    if (options.allowMissing)
        return options.localOverride;
    throw AppError(ErrorKind::fileSystem, QStringLiteral("文件不存在: ") + file);
}

} // namespace

LocalSourceBackend::LocalSourceBackend(SourceEntity source) : SourceBackend(std::move(source)) {}

QString LocalSourceBackend::defaultLocalRoot()
{
    return SourceFileHelper::defaultLocalBasePath();
}

QString LocalSourceBackend::resolveLocalRoot(const QString &uri)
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

// One leading slash is dropped so that the rest is relative to the root: "/a/b.pdf" is joined as
// "a/b.pdf".
QString LocalSourceBackend::joinLocalPath(const QString &root, const QString &path)
{
    if (path.isEmpty() || path == QLatin1String("/"))
        return root;
    return SourceFileHelper::joinLocal(root, path.startsWith(QLatin1Char('/')) ? path.mid(1) : path);
}

// The root without the console line, since this runs for single files and not only for listings.
QString LocalSourceBackend::_root() const
{
    return SourceFileHelper::localRootOf(_source.uri);
}

QCoro::Task<Listing> LocalSourceBackend::list(QString path)
{
    const QString root = resolveLocalRoot(_source.uri);
    const QString scanPath = openableLocal(joinLocalPath(root, path));
    Diagnostics::log(scanPrefix, QStringLiteral("source.type=") + _source.type + QStringLiteral(" uri=") + _source.uri);
    Diagnostics::log(scanPrefix, QStringLiteral("rootPath=") + root + QStringLiteral(" currentPath=") + path
                                     + QStringLiteral(" scanPath=") + scanPath);

    // Carries either the entries or the exception out of the worker, so the original exception
    // type can be rethrown on the awaiting side.
    struct Outcome {
        QList<LibraryEntry> entries;
        std::exception_ptr error;
    };
    // The source id in the prefix, such as "local:3:", keeps books with equal paths in two sources
    // apart.
    const QString bookKeyPrefix = QStringLiteral("local:") + QString::number(_source.id) + QLatin1Char(':');
    // The lambda captures copies, so the worker doesn't depend on the coroutine's variables.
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
    co_return Listing{std::move(outcome.entries), std::nullopt};
}

// Says where the file would be, not whether it exists. In this class the result is never empty,
// which is why the other methods dereference it without a test.
std::optional<QString> LocalSourceBackend::localFileFor(const QString &path) const
{
    const QString rest = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    return openableLocal(SourceFileHelper::joinLocal(_root(), rest));
}

QCoro::Task<bool> LocalSourceBackend::exists(QString path)
{
    co_return QFileInfo(*localFileFor(path)).isFile();
}

// No copy is made: the caller gets the library's own file, and writing to it changes the book
// itself. Of the options only allowMissing and localOverride count here, and only when the file is
// absent.
QCoro::Task<std::optional<QString>> LocalSourceBackend::fetch(QString path, TransferOptions options)
{
    const QString file = *localFileFor(path);
    if (QFileInfo(file).isFile())
        co_return file;
    co_return missing(file, options);
}

QCoro::Task<void> LocalSourceBackend::store(QString localFile, QString path, StoreMode)
{
    // The editor writes a local folder's file in place: there is no other copy to conflict with.
    const QString target = *localFileFor(path);
    // A file that doesn't exist has an empty canonical path, so two missing files would compare
    // equal; the test for the target's existence rules that out.
    if (QFileInfo(localFile).canonicalFilePath() == QFileInfo(target).canonicalFilePath() && QFileInfo::exists(target))
        co_return;
    // Read before the target is touched: if the local file can't be read, no folder is created and
    // the old target stays as it was.
    const QByteArray bytes = readLocalFile(localFile);
    QDir().mkpath(QFileInfo(target).absolutePath());
    LocalNames::writeWhole(target, bytes);
}

// The order of names is the order of preference, and the first one that is a regular file wins.
// The search options make no difference, as nothing is transferred.
QCoro::Task<std::optional<SourceFile>> LocalSourceBackend::firstCompanion(QString path, QStringList names,
                                                                          CompanionSearch search)
{
    // Each companion is looked up by its own name beside the book: a name that is not UTF-8
    // resolves on its own.
    for (const QString &name : names) {
        // The result carries both the logical path for later calls to this back end and the real
        // path for direct opening.
        const QString sibling = siblingPath(path, name);
        const QString candidate = *localFileFor(sibling);
        if (QFileInfo(candidate).isFile())
            co_return SourceFile{sibling, QUrl::fromLocalFile(candidate), candidate};
    }
    co_return std::nullopt;
}

// Gives an address without checking that the file exists, so a missing one shows up only when it
// is opened.
QCoro::Task<std::optional<AudioMedia>> LocalSourceBackend::playerAddress(QString path)
{
    co_return AudioMedia::file(*localFileFor(path));
}

QCoro::Task<QByteArray> LocalSourceBackend::read(QString path)
{
    co_return readLocalFile(*localFileFor(path));
}

QCoro::Task<std::optional<BookFile>> LocalSourceBackend::fetchBook(QString path, Progress progress)
{
    const QString file = *localFileFor(path);
    // A book reached through a name link has its companions beside the real file, not beside
    // the link: they are asked of this back end by name.
    const bool linked = file != SourceFileHelper::joinLocal(_root(), path.startsWith(QLatin1Char('/')) ? path.mid(1) : path);
    // The two flags are opposites here: a directly opened book gives true, false and one behind a
    // name link gives false, true. Existence isn't checked.
    co_return BookFile{file, QUrl::fromLocalFile(file), !linked, linked};
}

// --- NoFilesSourceBackend ---------------------------------------------------------------------

QCoro::Task<Listing> NoFilesSourceBackend::list(QString path)
{
    co_return Listing{};
}

QCoro::Task<bool> NoFilesSourceBackend::exists(QString path)
{
    co_return QFileInfo(path).isFile();
}

// Empty for every path, unlike in the local back end, so a caller has to test the result before
// using it.
std::optional<QString> NoFilesSourceBackend::localFileFor(const QString &path) const
{
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> NoFilesSourceBackend::fetch(QString path, TransferOptions options)
{
    if (QFileInfo(path).isFile())
        co_return path;
    co_return missing(path, options);
}

QCoro::Task<void> NoFilesSourceBackend::store(QString localFile, QString path, StoreMode)
{
    throw AppError(ErrorKind::state, QStringLiteral("这个书库源不能保存文件: ") + _source.name);
    // Never reached, but it makes this function a coroutine: the exception is then kept in the
    // task and appears when the task is awaited, not at the call.
    co_return;
}

QCoro::Task<std::optional<SourceFile>> NoFilesSourceBackend::firstCompanion(QString path, QStringList names,
                                                                            CompanionSearch search)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<AudioMedia>> NoFilesSourceBackend::playerAddress(QString path)
{
    if (QFileInfo(path).isFile())
        co_return AudioMedia::file(path);
    co_return std::nullopt;
}

// Throws for a file that can't be read, whereas playerAddress and fetchBook answer a missing file
// with an empty result.
QCoro::Task<QByteArray> NoFilesSourceBackend::read(QString path)
{
    co_return readLocalFile(path);
}

// A missing book is an empty result here, not an exception; the caller has to handle both.
QCoro::Task<std::optional<BookFile>> NoFilesSourceBackend::fetchBook(QString path, Progress progress)
{
    if (QFileInfo(path).isFile())
        co_return BookFile{path, QUrl::fromLocalFile(path), true, false};
    co_return std::nullopt;
}
