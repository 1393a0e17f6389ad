#include "utils/private_folder.h"

#include "utils/app_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void refuse(const QString &path, const QString &why)
{
    throw AppError(ErrorKind::fileSystem, QStringLiteral("the private folder %1 %2").arg(path, why));
}

} // namespace

QString PrivateFolder::ensure(const QString &path)
{
    const QString folder = QDir::cleanPath(QDir(path).absolutePath());
    const QByteArray native = QFile::encodeName(folder);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        // Made with 0700 from the start, so it is never open to others, not even briefly.
        const QString parent = QFileInfo(folder).absolutePath();
        if (!QDir().mkpath(parent))
            refuse(folder, QStringLiteral("cannot be created"));
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            refuse(folder, QStringLiteral("cannot be created"));
        if (::lstat(native.constData(), &info) != 0)
            refuse(folder, QStringLiteral("cannot be created"));
    }
    if (S_ISLNK(info.st_mode))
        refuse(folder, QStringLiteral("is a link"));
    if (!S_ISDIR(info.st_mode))
        refuse(folder, QStringLiteral("is not a folder"));
    if (info.st_uid != ::geteuid())
        refuse(folder, QStringLiteral("belongs to another user"));
    // Ours but open to others (made by an older version, or by hand): close it.
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        refuse(folder, QStringLiteral("cannot be made private"));
    return folder;
}
