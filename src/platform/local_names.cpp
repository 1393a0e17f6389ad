/*
 * Maps shown file names back to the bytes on disk and replaces files whole. decode turns raw bytes
 * into the shown text, and openable walks a path with it to find the matching entry, giving Qt a
 * link it can open when the real bytes are not the UTF-8 ones. writeWhole recognises such a link
 * and writes to its target with POSIX calls, because Qt cannot express that name; other paths go
 * through QSaveFile.
 */
#include "platform/local_names.h"

#include "utils/app_error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LocalNames {

namespace {

// Gives nothing for invalid or cut-off input, since iconv then fails, so decode can fall back
// further.
std::optional<QString> strictGb18030(const QByteArray &raw)
{
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == iconv_t(-1))
        return std::nullopt;
    QByteArray in = raw;
    // Four output bytes per input byte is more than the conversion needs, so the buffer does not
    // run full; the unused tail is cut off below.
    QByteArray out(raw.size() * 4 + 4, '\0');
    char *inPtr = in.data();
    size_t inLeft = size_t(in.size());
    char *outPtr = out.data();
    size_t outLeft = size_t(out.size());
    const size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (done == size_t(-1) || inLeft != 0)
        return std::nullopt;
    out.truncate(out.size() - qsizetype(outLeft));
    return QString::fromUtf8(out);
}

// lstat does not follow links, so a dangling link also counts as existing.
bool existsRaw(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// The entry of folder whose shown name is `name`, in its real bytes.
std::optional<QByteArray> findRaw(const QByteArray &folder, const QString &name)
{
    // An empty folder stands for the root: openable cuts "/x" at its slash, which leaves an empty
    // parent.
    DIR *dir = ::opendir(folder.isEmpty() ? "/" : folder.constData());
    if (!dir)
        return std::nullopt;
    std::optional<QByteArray> found;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        // Compares decoded names, so when two entries decode to the same text, the first one
        // readdir returns is taken.
        if (decode(raw) == name) {
            found = raw;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Puts a link at `link` to `target`, replacing a link there that points elsewhere.
bool placeLink(const QByteArray &target, const QByteArray &link)
{
    QByteArray current(4096, '\0');
    const ssize_t n = ::readlink(link.constData(), current.data(), size_t(current.size()));
    if (n >= 0 && current.left(n) == target)
        return true;
    // symlink fails on an existing name, so the old link must go first. When readlink fails
    // because something other than a link is there, it is left alone and the symlink call fails.
    if (n >= 0)
        ::unlink(link.constData());
    return ::symlink(target.constData(), link.constData()) == 0;
}

} // namespace

QString decode(const QByteArray &raw)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(raw);
    if (!utf8.hasError())
        return text;
    if (std::optional<QString> gb = strictGb18030(raw))
        return *gb;
    return QFile::decodeName(raw);
}

// Resolves from the right and recurses into the parent until a prefix exists. For /a/b/c.mp3 with
// only b stored under other bytes, the parent /a/b becomes a link, and c.mp3 is then looked up
// through it.
QString openable(const QString &path, const QString &linkFolder)
{
    const QString clean = QDir::cleanPath(path);
    if (clean.isEmpty() || clean == QLatin1String("/") || existsRaw(QFile::encodeName(clean)))
        return path;
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return path;
    const QString name = clean.mid(slash + 1);
    const QString parent = openable(clean.left(slash), linkFolder);
    const QByteArray parentRaw = QFile::encodeName(parent);
    const std::optional<QByteArray> raw = findRaw(parentRaw, name);
    const QString joined = parent + QLatin1Char('/') + name;
    // Uses the resolved parent even when the last name is not found, so a new file can be created
    // inside a folder reached through a link.
    if (!raw || linkFolder.isEmpty())
        return joined;
    // One folder per real path, so two files of the same shown name never share a link.
    const QByteArray target = parentRaw + '/' + *raw;
    const QString folder = QDir(linkFolder).filePath(
        QString::fromLatin1(QCryptographicHash::hash(target, QCryptographicHash::Sha1).toHex()));
    if (!QDir().mkpath(folder))
        return joined;
    const QString link = QDir(folder).filePath(name);
    return placeLink(target, QFile::encodeName(link)) ? link : joined;
}

namespace {

// The target of a link at path when Qt cannot name it (its bytes are not UTF-8).
std::optional<QByteArray> unnameableLinkTarget(const QByteArray &path)
{
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
    // A result that fills the buffer may be truncated, so it is treated like no link at all.
    if (n <= 0 || n >= target.size())
        return std::nullopt;
    target.truncate(n);
    // A target that survives Qt's decoding and encoding unchanged can be named by Qt and takes the
    // QSaveFile way.
    if (QFile::encodeName(QFile::decodeName(target)) == target)
        return std::nullopt;
    // A relative target counts from the folder holding the link, not from the working directory.
    if (!target.startsWith('/'))
        target = path.left(path.lastIndexOf('/') + 1) + target;
    return target;
}

// Read, not set and restored: the mask is the whole process's, and another thread may be
// creating a file at this moment.
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    return 022;
}

// Always throws, so callers rely on it not returning.
void fail(const QByteArray &path, int error)
{
    throw AppError(ErrorKind::fileSystem, QStringLiteral("无法写入文件 %1: %2")
                                              .arg(decode(path), QString::fromLocal8Bit(::strerror(error))));
}

} // namespace

void writeWhole(const QString &path, const QByteArray &bytes, const QByteArray &suffix)
{
    const std::optional<QByteArray> real = unnameableLinkTarget(QFile::encodeName(path));
    if (!real) {
        const QString target = path + QString::fromUtf8(suffix);
        QSaveFile out(target);
        // Until commit() succeeds, the old file stays in place and the new bytes sit in a
        // temporary one.
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            throw AppError(ErrorKind::fileSystem,
                           QStringLiteral("无法写入文件 %1: %2").arg(target, out.errorString()));
        return;
    }
    const QByteArray target = *real + suffix;
    // The temporary file shares the target's folder because rename works only within one file
    // system. mkstemp writes the final name into this buffer.
    QByteArray temporary = target.left(target.lastIndexOf('/') + 1) + ".zv-write-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        fail(target, errno);
    // The file replaced keeps its permissions; a new one gets the usual ones.
    struct stat st;
    mode_t mode = 0;
    if (::stat(target.constData(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // mkstemp creates the file for its owner alone, and fchmod ignores the umask, so the mask
        // is applied by hand: 0666 with mask 022 gives 0644.
        mode = 0666 & ~currentUmask();
    }
    qsizetype done = 0;
    int error = 0;
    // A short write advances done and the rest follows in the next round; an interrupted call is
    // simply repeated.
    while (done < bytes.size() && !error) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            done += n;
    }
    // The data is flushed before the rename, so that after a crash the name does not stand for
    // contents that never reached the disk.
    if (!error && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0))
        error = errno;
    // Closes the descriptor even after an earlier failure, whose error is kept as the one to
    // report.
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temporary.constData());
        fail(target, error);
    }
}

} // namespace LocalNames
