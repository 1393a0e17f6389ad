#include "platform/local_names.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <dirent.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LocalNames {

namespace {

std::optional<QString> strictGb18030(const QByteArray &raw)
{
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == iconv_t(-1))
        return std::nullopt;
    QByteArray in = raw;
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

bool existsRaw(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// The entry of folder whose shown name is `name`, in its real bytes.
std::optional<QByteArray> findRaw(const QByteArray &folder, const QString &name)
{
    DIR *dir = ::opendir(folder.isEmpty() ? "/" : folder.constData());
    if (!dir)
        return std::nullopt;
    std::optional<QByteArray> found;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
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
    if (n >= 0)
        ::unlink(link.constData());
    return ::symlink(target.constData(), link.constData()) == 0;
}

} // namespace

QString decode(const QByteArray &raw)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(raw);
    if (!utf8.hasError())
        return text;
    if (std::optional<QString> gb = strictGb18030(raw))
        return *gb;
    return QFile::decodeName(raw);
}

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

} // namespace LocalNames
