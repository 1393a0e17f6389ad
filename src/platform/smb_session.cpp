/*
 * Carries out SMB operations through libsmbclient on one worker thread while the callers await
 * them as coroutines. A session method builds a URL and wraps the blocking work in a job that
 * holds the shared Connection or OpenFile; `callOnWorker` queues it through `driveJob` and waits
 * for its end or for too long a silence. Completed requests stamp one process-wide time, which all
 * waiting callers measure from. Destructors cannot wait, so they queue their clean-up behind the
 * jobs already there. Library contexts and file handles belong to the worker; the UI side only
 * passes them along.
 */
#include "platform/smb_session.h"

#include "platform/serial_executor.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <libsmbclient.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <coroutine>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <utility>

// ---------------------------------------------------------------------------------- SmbError

static ErrorKind kindOf(SmbError::Category category)
{
    // There is no `default`, so the compiler can warn about a category added later and not mapped
    // here. `Other` falls out of the switch to the general SMB kind.
    switch (category) {
    case SmbError::Category::Socket:
        return ErrorKind::socket;
    case SmbError::Category::NotFound:
        return ErrorKind::fileSystem;
    case SmbError::Category::AccessDenied:
        return ErrorKind::accessDenied;
    case SmbError::Category::Other:
        break;
    }
    return ErrorKind::smb;
}

SmbError::SmbError(Category category, int errorNumber, const QString &message)
    : AppError(kindOf(category), message), _category(category), _errorNumber(errorNumber)
{
}

// Sorts by what the caller can do about it. ENOTDIR and EISDIR count as NotFound because nothing
// of the wanted kind is at that path; an unlisted number such as EBADF becomes Other.
SmbError::Category SmbError::categoryOf(int errorNumber)
{
    switch (errorNumber) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ECONNRESET:
    case ETIMEDOUT:
    case EPIPE:
    case ECONNABORTED:
    case EHOSTDOWN:
    case ENETDOWN:
    case ENETRESET:
    case ENOTCONN:
        return Category::Socket;
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
        return Category::NotFound;
    case EACCES:
    case EPERM:
        return Category::AccessDenied;
    default:
        return Category::Other;
    }
}

// Pass an `errno` saved straight after the failing call: any clean-up call made in between may
// overwrite it.
SmbError SmbError::fromErrno(int errorNumber, const QString &what)
{
    return SmbError(categoryOf(errorNumber), errorNumber,
                    what + QStringLiteral(": ") + qt_error_string(errorNumber));
}

// ------------------------------------------------------------------------------- the worker

namespace {

// All sessions share this worker, so one blocked library call holds up the jobs of every other
// session too.
SerialExecutor &smbExecutor()
{
    // Never destroyed: a call stuck inside the library must not hold up the end of the process.
    static SerialExecutor *executor = new SerialExecutor(QStringLiteral("smb-worker"));
    return *executor;
}

// Each thread has its own copy, false until a job sets it on the worker. `~Connection` reads it to
// learn where it is running.
thread_local bool onSmbWorker = false;

qint64 nowMs()
{
    using namespace std::chrono;
    // The steady clock is unaffected by changes to the system time, which could otherwise cut a
    // wait short or stretch it.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// When an SMB request last completed; awaiting callers measure the server's silence from it.
std::atomic<qint64> lastProgressMs{0};

void markProgress()
{
    // Relaxed order is enough: readers use only the number itself and infer nothing about other
    // memory from it.
    lastProgressMs.store(nowMs(), std::memory_order_relaxed);
}

// Copies a value into a fixed C buffer, cut to fit and always terminated: with a length of 5, an
// 8-byte value leaves 4 bytes and the '\0'. A length of 0 must return early, or the terminator
// would land before the buffer.
void copyField(const QByteArray &value, char *buffer, int length)
{
    if (!buffer || length <= 0)
        return;
    const int n = std::min(int(value.size()), length - 1);
    std::memcpy(buffer, value.constData(), size_t(n));
    buffer[n] = '\0';
}

void wipe(QByteArray &secret)
{
    if (!secret.isEmpty()) {
        // Through a volatile pointer the compiler must keep these writes, though the memory is
        // given up right afterwards.
        volatile char *p = secret.data();
        for (qsizetype i = 0; i < secret.size(); ++i)
            p[i] = 0;
    }
    secret.clear();
}

} // namespace

namespace smbdetail {

// Lives on the UI side as a shared handle; its libsmbclient context is only ever touched on
// the SMB worker.
struct Connection {
    QByteArray host;
    QByteArray domain;
    QByteArray user;
    QByteArray password;
    // Null with `closed` false means not created yet; null with `closed` true means shut down for
    // good.
    SMBCCTX *ctx = nullptr;
    bool closed = false;

    ~Connection()
    {
        // close() always queues the shutdown; this only catches a context left behind when
        // the last holder goes away on the worker itself.
        if (ctx && onSmbWorker)
            smbc_free_context(ctx, 1);
        wipe(password);
    }

    // The library calls this when it needs a login. Server and share name are ignored, so every
    // share reached through this connection gets the same credentials.
    static void authenticate(SMBCCTX *c, const char *, const char *, char *workgroup,
                             int workgroupLength, char *userName, int userNameLength,
                             char *password, int passwordLength)
    {
        auto *self = static_cast<Connection *>(smbc_getOptionUserData(c));
        if (!self)
            return;
        copyField(self->domain, workgroup, workgroupLength);
        copyField(self->user, userName, userNameLength);
        copyField(self->password, password, passwordLength);
    }

    // Worker only.
    SMBCCTX *context()
    {
        if (closed)
            throw SmbError(SmbError::Category::Other, EBADF, QStringLiteral("the SMB connection is closed"));
        if (ctx)
            return ctx;
        SMBCCTX *c = smbc_new_context();
        if (!c)
            throw SmbError::fromErrno(errno, QStringLiteral("SMB context"));
        smbc_setDebug(c, 0);
        // The library keeps this raw pointer and `authenticate` casts it back, so the Connection
        // must stay at one address while the context lives. Its holders share it by pointer and
        // never copy it.
        smbc_setOptionUserData(c, this);
        smbc_setFunctionAuthDataWithContext(c, &Connection::authenticate);
        // Without this a refused login is retried anonymously and may "succeed".
        smbc_setOptionNoAutoAnonymousLogin(c, 1);
        smbc_setOptionUseKerberos(c, 0);
        smbc_setOptionUseCCache(c, 0);
        // This limit applies inside the library. The awaiting side keeps its own,
        // `silenceLimitMs`, in `callOnWorker`.
        smbc_setTimeout(c, SmbSession::libraryTimeoutMs);
        if (!smbc_init_context(c)) {
            // Saved first, because freeing the context may change `errno`.
            const int err = errno;
            smbc_free_context(c, 1);
            throw SmbError::fromErrno(err, QStringLiteral("SMB context"));
        }
        ctx = c;
        return ctx;
    }

    // Worker only. Also closes every file still open on the context.
    void shutdown()
    {
        // Jobs queued before the shutdown have already run by now; later ones are refused with
        // EBADF by `context()` or `contextOrThrow()`. A second call finds nothing left to free.
        closed = true;
        if (ctx) {
            smbc_free_context(ctx, 1);
            ctx = nullptr;
        }
        wipe(password);
    }
};

// A file open on a connection, which it keeps alive even after the session is gone. It has no
// destructor that closes: whoever lets go of it must first have `close()` run on the worker.
struct OpenFile {
    std::shared_ptr<Connection> connection;
    // Null once closed; the pointer is never used again after that.
    SMBCFILE *file = nullptr;
    QByteArray url;

    // Worker only: the context, if this file is still open on it.
    SMBCCTX *contextOrThrow() const
    {
        // The file may have been closed by itself, or with the whole connection. In the second
        // case `file` is still set but points to something the library has already released.
        if (!file || !connection->ctx || connection->closed)
            throw SmbError(SmbError::Category::Other, EBADF,
                           QString::fromUtf8(url) + QStringLiteral(": the file is closed"));
        return connection->ctx;
    }

    // Worker only.
    int close()
    {
        if (!file)
            return 0;
        // Cleared before the library call, so a second close returns 0 and never reaches the
        // library, even when the first one failed.
        SMBCFILE *f = std::exchange(file, nullptr);
        // A context that was shut down closed its files already.
        if (!connection->ctx || connection->closed)
            return 0;
        return smbc_getFunctionClose(connection->ctx)(connection->ctx, f);
    }
};

} // namespace smbdetail

using smbdetail::Connection;
using smbdetail::OpenFile;

namespace {

// What an awaiting caller and the coroutine that drives the worker job share (UI thread only).
template <class R>
struct CallState {
    std::optional<R> value;
    std::exception_ptr error;
    bool finished = false;
    QTimer timer;
    // The suspended caller; null while it is running or after it has given up.
    std::coroutine_handle<> waiting;

    CallState()
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [this] { wake(); });
    }

    void wake()
    {
        timer.stop();
        // The handle is taken out before resuming, because the resumed caller may suspend again
        // and store a new one. It also means that the timer and the job's end cannot both resume
        // the same suspension.
        if (auto h = std::exchange(waiting, nullptr))
            h.resume();
    }
};

// Suspends until the job finished or ms passed, whichever comes first.
template <class R>
struct FinishedOrTimeout {
    CallState<R> &state;
    int ms;

    // With the job already done there is no suspension, and so no wait for a wake-up that has
    // already passed.
    bool await_ready() const noexcept { return state.finished; }
    void await_suspend(std::coroutine_handle<> h)
    {
        state.waiting = h;
        state.timer.start(ms);
    }
    // Does not say which of the two happened; the caller looks at the state again.
    void await_resume() const noexcept {}
};

template <class R>
QCoro::Task<void> driveJob(std::shared_ptr<CallState<R>> state,
                           std::shared_ptr<std::atomic<bool>> abandoned, std::function<R()> job)
{
    // Bound to a variable because `run()` refuses a temporary lambda with captures like these.
    auto work = [abandoned, job = std::move(job)]() -> R {
        onSmbWorker = true;
        // Its caller gave up on it while it waited behind a stuck call: skip the network.
        if (abandoned->load())
            throw SmbError(SmbError::Category::Socket, ECANCELED, QStringLiteral("abandoned"));
        // The flag is read just once, before the work: a job already under way runs to its end
        // even if its caller leaves.
        return job();
    };
    try {
        R result = co_await smbExecutor().run(work);
        state->value.emplace(std::move(result));
    } catch (...) {
        // Nobody awaits this coroutine, so a failure is stored for the caller instead of leaving
        // here. That covers failures from the worker as well as a job dropped by the executor.
        state->error = std::current_exception();
    }
    // Must come before `wake()`: the resumed caller tests it at once and would otherwise start
    // another wait. If the caller has timed out, `wake()` finds no handle and only stops the
    // timer.
    state->finished = true;
    state->wake();
}

// Runs job on the SMB worker and awaits it, giving up once no SMB request has completed for
// silenceLimitMs since the call was made.
template <class R>
QCoro::Task<R> callOnWorker(std::function<R()> job, QString what)
{
    auto state = std::make_shared<CallState<R>>();
    // Atomic because it is written on the calling side and read on the worker.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    const qint64 calledAt = nowMs();
    {
        // Runs on by itself; the state tells us when it is done.
        QCoro::Task<void> driver = driveJob<R>(state, abandoned, std::move(job));
    }
    while (!state->finished) {
        // An old stamp from before the call must not count against it, hence the later of the two
        // times. Called at 1000 with the last progress at 4000, a check at 5000 sees 1000 ms of
        // silence, not 4000.
        const qint64 quietSince = std::max(calledAt, lastProgressMs.load(std::memory_order_relaxed));
        // Progress by any job counts, so a caller queued behind a long but moving transfer keeps
        // waiting. When the timer fires, the loop works out the rest anew and gives up only if
        // nothing completed meanwhile.
        const qint64 left = SmbSession::silenceLimitMs - (nowMs() - quietSince);
        if (left <= 0) {
            // Lets a job that is still queued skip its network work.
            abandoned->store(true);
            throw SmbError(SmbError::Category::Socket, ETIMEDOUT, what + QStringLiteral(": timed out"));
        }
        co_await FinishedOrTimeout<R>{*state, int(left)};
    }
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::move(*state->value);
}

// Queues job on the worker without waiting for it; its failures are ignored.
void postToWorker(std::function<void()> job)
{
    // The worker runs jobs in order, so a clean-up posted here comes after everything queued
    // earlier.
    auto work = [job = std::move(job)]() {
        onSmbWorker = true;
        try {
            job();
        } catch (...) {
        }
    };
    smbExecutor().submit(std::move(work));
}

// Expects a plain, unencoded path, with or without a leading slash: "docs/a#1" becomes
// "/docs/a%231". A path encoded beforehand would be encoded twice, its "%20" turning into "%2520".
QByteArray smbUrl(const QByteArray &host, const QString &remotePath)
{
    QByteArray url = QByteArrayLiteral("smb://");
    // An IPv6 literal needs its brackets back.
    if (host.contains(':'))
        url += '[' + host + ']';
    else
        url += host;
    QString path = remotePath;
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    // The library percent-decodes the path and gives "?" and "#" a meaning: encode every
    // byte but the separators so any name reaches the server literally.
    url += QUrl::toPercentEncoding(path, QByteArrayLiteral("/"));
    return url;
}

// ----------------------------------------------------------- worker-side operations

std::optional<SmbStat> statOnWorker(Connection &c, const QByteArray &url)
{
    SMBCCTX *ctx = c.context();
    struct stat st {};
    if (smbc_getFunctionStat(ctx)(ctx, url.constData(), &st) < 0) {
        const int err = errno;
        // A missing path is an answer, not a failure: the caller gets an empty optional. Other
        // errors are thrown.
        if (err == ENOENT || err == ENOTDIR)
            return std::nullopt;
        throw SmbError::fromErrno(err, QString::fromUtf8(url));
    }
    markProgress();
    SmbStat result;
    result.isDirectory = S_ISDIR(st.st_mode);
    result.size = quint64(st.st_size);
    // Whole seconds plus the nanoseconds cut to milliseconds: 12 s and 345678901 ns give 12345.
    result.modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + qint64(st.st_mtim.tv_nsec) / 1000000;
    return result;
}

// The server itself ("smb://host/"): its disk shares, as folders. Administrative and hidden
// shares (names ending in "$") are left out, as a file browser does.
QList<SmbDirEntry> listSharesOnWorker(Connection &c, const QByteArray &url)
{
    SMBCCTX *ctx = c.context();
    SMBCFILE *dir = smbc_getFunctionOpendir(ctx)(ctx, url.constData());
    if (!dir)
        throw SmbError::fromErrno(errno, QString::fromUtf8(url));
    markProgress();
    const smbc_readdir_fn next = smbc_getFunctionReaddir(ctx);
    QList<SmbDirEntry> entries;
    while (const struct smbc_dirent *entry = next(ctx, dir)) {
        // A server also lists things such as printers, which cannot be browsed as folders.
        if (entry->smbc_type != SMBC_FILE_SHARE)
            continue;
        // Through a pointer: the array overload would stop at name's declared length of 1.
        const char *raw = entry->name;
        const QString name = QString::fromUtf8(raw);
        if (name.endsWith(QLatin1Char('$')))
            continue;
        // The name has been copied into a QString by now, so the entry does not depend on the
        // library's record after the next read. A share has no size to report, hence 0.
        entries.append(SmbDirEntry{name, SmbDirEntry::directoryAttribute, 0});
    }
    smbc_getFunctionClosedir(ctx)(ctx, dir);
    return entries;
}

QList<SmbDirEntry> listOnWorker(Connection &c, const QByteArray &url, bool serverLevel)
{
    if (serverLevel)
        return listSharesOnWorker(c, url);
    const QString shown = QString::fromUtf8(url);
    // Asking first tells a missing path (ENOENT) from a file (ENOTDIR) whatever error opening the
    // folder would give. It costs one extra request for each listing.
    const std::optional<SmbStat> found = statOnWorker(c, url);
    if (!found)
        throw SmbError(SmbError::Category::NotFound, ENOENT, shown + QStringLiteral(": no such folder"));
    if (!found->isDirectory)
        throw SmbError(SmbError::Category::NotFound, ENOTDIR, shown + QStringLiteral(": not a folder"));
    SMBCCTX *ctx = c.context();
    SMBCFILE *dir = smbc_getFunctionOpendir(ctx)(ctx, url.constData());
    if (!dir)
        throw SmbError::fromErrno(errno, shown);
    markProgress();
    // The library fetched the whole listing with the folder; readdirplus2 hands out each
    // child with its attributes, without a request per child.
    const smbc_readdirplus2_fn next = smbc_getFunctionReaddirPlus2(ctx);
    QList<SmbDirEntry> entries;
    struct stat st {};
    // Entries are taken as the library hands them out, hidden ones included; unlike the share
    // list, nothing is filtered here.
    while (const struct libsmb_file_info *info = next(ctx, dir, &st)) {
        SmbDirEntry entry;
        entry.name = QString::fromUtf8(info->name ? info->name : "");
        entry.attributes = info->attrs;
        entry.size = info->size;
        entries.append(std::move(entry));
    }
    smbc_getFunctionClosedir(ctx)(ctx, dir);
    return entries;
}

// `size` is filled in only for files opened for reading and stays 0 for a new one.
struct Opened {
    std::shared_ptr<OpenFile> file;
    quint64 size = 0;
};

Opened openOnWorker(const std::shared_ptr<Connection> &c, const QByteArray &url, int flags)
{
    SMBCCTX *ctx = c->context();
    // `creat` takes no open flags: creating, emptying and write-only access are its own meaning.
    // For writing, `flags` therefore only selects this branch.
    SMBCFILE *f = (flags & O_CREAT) ? smbc_getFunctionCreat(ctx)(ctx, url.constData(), 0644)
                                    : smbc_getFunctionOpen(ctx)(ctx, url.constData(), flags, 0);
    if (!f)
        throw SmbError::fromErrno(errno, QString::fromUtf8(url));
    markProgress();
    Opened opened;
    opened.file = std::make_shared<OpenFile>();
    opened.file->connection = c;
    // From here on the handle has an owner, but one that does not close by itself, so both failure
    // paths below close it explicitly.
    opened.file->file = f;
    opened.file->url = url;
    if (!(flags & O_CREAT)) {
        struct stat st {};
        if (smbc_getFunctionFstat(ctx)(ctx, f, &st) < 0) {
            // Saved before `close()`, which may set `errno` itself.
            const int err = errno;
            opened.file->close();
            throw SmbError::fromErrno(err, QString::fromUtf8(url));
        }
        // Opening alone does not rule out a folder, so the type is checked before a reader is
        // handed out.
        if (S_ISDIR(st.st_mode)) {
            opened.file->close();
            throw SmbError(SmbError::Category::NotFound, EISDIR,
                           QString::fromUtf8(url) + QStringLiteral(": is a folder"));
        }
        // The size at the moment of opening; it does not follow later changes to the file.
        opened.size = quint64(st.st_size);
    }
    return opened;
}

} // namespace

// ------------------------------------------------------------------------------- SmbSession

SmbSession::SmbSession(QString host, SmbCredentials credentials)
    : _connection(std::make_shared<Connection>())
{
    // Only stores the values as UTF-8. A wrong host or password therefore shows up in the first
    // awaited operation, not here.
    _connection->host = host.toUtf8();
    _connection->domain = credentials.domain.toUtf8();
    _connection->user = credentials.user.toUtf8();
    _connection->password = credentials.password.toUtf8();
}

SmbSession &SmbSession::operator=(SmbSession &&other) noexcept
{
    // Without this test, assigning a session to itself would close its own connection.
    if (this != &other) {
        close();
        _connection = std::move(other._connection);
    }
    return *this;
}

SmbSession::~SmbSession()
{
    close();
}

// Also works on a closed or moved-from session, where the host part is simply empty.
QString SmbSession::urlFor(const QString &remotePath) const
{
    return QString::fromUtf8(smbUrl(_connection ? _connection->host : QByteArray(), remotePath));
}

// Returns at once and may be called repeatedly. Operations queued earlier still complete, since
// each job holds its own reference; readers and writers left open fail with EBADF afterwards.
void SmbSession::close()
{
    if (!_connection)
        return;
    postToWorker([connection = std::move(_connection)] { connection->shutdown(); });
    _connection.reset();
}

// Gives the coroutine its own reference, so after suspending it no longer needs the session
// object, which may be closed or destroyed meanwhile. Thrown inside a coroutine, the error reaches
// the caller when it awaits the task.
static std::shared_ptr<Connection> requireOpen(const std::shared_ptr<Connection> &c)
{
    if (!c)
        throw SmbError(SmbError::Category::Other, EBADF, QStringLiteral("the SMB connection is closed"));
    return c;
}

QCoro::Task<std::optional<SmbStat>> SmbSession::stat(QString remotePath)
{
    auto c = requireOpen(_connection);
    const QByteArray url = smbUrl(c->host, remotePath);
    // The captured reference keeps the connection alive until the job is done with it, even if the
    // caller has timed out.
    std::function<std::optional<SmbStat>()> job = [c, url] { return statOnWorker(*c, url); };
    co_return co_await callOnWorker(std::move(job), QString::fromUtf8(url));
}

// An empty path, "/" and "//" all list the server's shares; "/media" lists the folder at the top
// of that share.
QCoro::Task<QList<SmbDirEntry>> SmbSession::listDirectory(QString remotePath)
{
    auto c = requireOpen(_connection);
    const QByteArray url = smbUrl(c->host, remotePath);
    // No share named: the server's shares are its folders.
    const bool serverLevel = remotePath.split(QLatin1Char('/'), Qt::SkipEmptyParts).isEmpty();
    std::function<QList<SmbDirEntry>()> job = [c, url, serverLevel] { return listOnWorker(*c, url, serverLevel); };
    co_return co_await callOnWorker(std::move(job), QString::fromUtf8(url));
}

QCoro::Task<SmbReader> SmbSession::openRead(QString remotePath)
{
    auto c = requireOpen(_connection);
    const QByteArray url = smbUrl(c->host, remotePath);
    std::function<Opened()> job = [c, url] { return openOnWorker(c, url, O_RDONLY); };
    Opened opened = co_await callOnWorker(std::move(job), QString::fromUtf8(url));
    co_return SmbReader(std::move(opened.file), opened.size);
}

QCoro::Task<SmbWriter> SmbSession::openWrite(QString remotePath)
{
    auto c = requireOpen(_connection);
    const QByteArray url = smbUrl(c->host, remotePath);
    // The old contents are gone once the file is open, before the first write.
    std::function<Opened()> job = [c, url] { return openOnWorker(c, url, O_CREAT | O_WRONLY | O_TRUNC); };
    Opened opened = co_await callOnWorker(std::move(job), QString::fromUtf8(url));
    co_return SmbWriter(std::move(opened.file));
}

QCoro::Task<void> SmbSession::makeDirectory(QString remotePath)
{
    auto c = requireOpen(_connection);
    const QByteArray url = smbUrl(c->host, remotePath);
    // Returns a bool only because CallState keeps the result in an optional, which cannot hold
    // void; the write and close jobs do the same. A folder that already exists makes mkdir fail,
    // which is thrown like other errors.
    std::function<bool()> job = [c, url] {
        SMBCCTX *ctx = c->context();
        if (smbc_getFunctionMkdir(ctx)(ctx, url.constData(), 0755) < 0)
            throw SmbError::fromErrno(errno, QString::fromUtf8(url));
        markProgress();
        return true;
    };
    co_await callOnWorker(std::move(job), QString::fromUtf8(url));
}

// ---------------------------------------------------------------------- SmbReader / SmbWriter

static void closeUnawaited(std::shared_ptr<OpenFile> &file)
{
    if (!file)
        return;
    postToWorker([f = std::move(file)] { f->close(); });
    file.reset();
}

// Takes over the file that the reader or writer has already given up. A null file means it was
// closed before, and nothing is done.
static QCoro::Task<void> closeAwaited(std::shared_ptr<OpenFile> file)
{
    if (!file)
        co_return;
    std::function<bool()> job = [file] {
        if (file->close() < 0)
            throw SmbError::fromErrno(errno, QString::fromUtf8(file->url));
        markProgress();
        return true;
    };
    co_await callOnWorker(std::move(job), QString::fromUtf8(file->url));
}

SmbReader::SmbReader(std::shared_ptr<OpenFile> file, quint64 size) : _file(std::move(file)), _size(size) {}

SmbReader &SmbReader::operator=(SmbReader &&other) noexcept
{
    if (this != &other) {
        // The file held so far is closed in the background before the other one is taken over.
        closeUnawaited(_file);
        _file = std::move(other._file);
        _size = other._size;
    }
    return *this;
}

SmbReader::~SmbReader()
{
    closeUnawaited(_file);
}

QCoro::Task<QByteArray> SmbReader::read(qint64 maxBytes)
{
    // The job uses this copy, so the reader may be moved or closed during the wait.
    auto file = _file;
    if (!file)
        throw SmbError(SmbError::Category::Other, EBADF, QStringLiteral("the file is closed"));
    // At least one byte is requested: a request for 0 would return an empty array, which callers
    // could not tell from the end of the file.
    const qint64 wanted = std::max<qint64>(1, maxBytes);
    std::function<QByteArray()> job = [file, wanted] {
        SMBCCTX *ctx = file->contextOrThrow();
        QByteArray buffer(wanted, Qt::Uninitialized);
        const ssize_t n = smbc_getFunctionRead(ctx)(ctx, file->file, buffer.data(), size_t(wanted));
        if (n < 0)
            throw SmbError::fromErrno(errno, QString::fromUtf8(file->url));
        markProgress();
        // The server may send less than was asked for: 1200 bytes read into a 65536-byte buffer
        // return 1200. Zero bytes give an empty array, meaning the end.
        buffer.truncate(n);
        return buffer;
    };
    co_return co_await callOnWorker(std::move(job), QString::fromUtf8(file->url));
}

QCoro::Task<void> SmbReader::close()
{
    // The member is emptied before the wait, so a read started meanwhile fails with EBADF, and the
    // destructor has nothing left to close.
    co_await closeAwaited(std::exchange(_file, nullptr));
}

SmbWriter::SmbWriter(std::shared_ptr<OpenFile> file) : _file(std::move(file)) {}

SmbWriter &SmbWriter::operator=(SmbWriter &&other) noexcept
{
    if (this != &other) {
        closeUnawaited(_file);
        _file = std::move(other._file);
    }
    return *this;
}

SmbWriter::~SmbWriter()
{
    // Without an awaited `close()` beforehand, an error from closing goes unnoticed.
    closeUnawaited(_file);
}

QCoro::Task<void> SmbWriter::write(QByteArray chunk)
{
    auto file = _file;
    if (!file)
        throw SmbError(SmbError::Category::Other, EBADF, QStringLiteral("the file is closed"));
    std::function<bool()> job = [file, chunk] {
        SMBCCTX *ctx = file->contextOrThrow();
        const smbc_write_fn writeFn = smbc_getFunctionWrite(ctx);
        qsizetype done = 0;
        // One call may take only part of the chunk: if 60 of 100 bytes went through, the next
        // starts at offset 60 with 40 left. An error midway leaves the earlier bytes written.
        while (done < chunk.size()) {
            const ssize_t n = writeFn(ctx, file->file, chunk.constData() + done, size_t(chunk.size() - done));
            if (n < 0)
                throw SmbError::fromErrno(errno, QString::fromUtf8(file->url));
            // Without this a server that accepts nothing would keep the loop, and with it the
            // shared worker, going forever.
            if (n == 0)
                throw SmbError(SmbError::Category::Other, EIO,
                               QString::fromUtf8(file->url) + QStringLiteral(": the server took no bytes"));
            done += n;
            // Marked for each part, so a large chunk that moves slowly does not run into the
            // silence limit.
            markProgress();
        }
        return true;
    };
    co_await callOnWorker(std::move(job), QString::fromUtf8(file->url));
}

QCoro::Task<void> SmbWriter::close()
{
    // An error the library reports on closing reaches the caller here, so a file counts as written
    // only after this has returned.
    co_await closeAwaited(std::exchange(_file, nullptr));
}
