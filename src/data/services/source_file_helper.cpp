/*
 * Computes paths from a source and a logical path by string work alone; no file is opened or
 * created here. The local root, the default folder and the cache root all build on the documents
 * folder and joinLocal. cacheFileFor is the strict one: it throws when a path could leave the
 * cache root. The coroutines at the end only wrap the plain functions, so both kinds of caller get
 * the same answers.
 */
#include "data/services/source_file_helper.h"

#include "utils/app_error.h"

#include <QDir>
#include <QStandardPaths>
#include <QUrl>

namespace {

QString documentsDir()
{
    return QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// A component that would step out of its folder, whatever platform the path ends up on.
bool hasParentSegment(const QString &path)
{
    qsizetype start = 0;
    // The loop runs one step past the last character so that the final segment is tested too:
    // "a/.." is caught at i == 4. Only a whole segment counts, so "a..b" passes.
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i == path.size() || isSeparator(path[i])) {
            if (QStringView(path).mid(start, i - start) == QLatin1String(".."))
                return true;
            start = i + 1;
        }
    }
    return false;
}

} // namespace

QString SourceFileHelper::joinRemotePath(const QString &base, const QString &rel)
{
    QString b = base.isEmpty() ? QStringLiteral("/") : base;
    if (!b.startsWith(QLatin1Char('/')))
        b.prepend(QLatin1Char('/'));
    if (!b.endsWith(QLatin1Char('/')))
        b.append(QLatin1Char('/'));
    QString r = rel;
    if (!r.startsWith(QLatin1Char('/')))
        r.prepend(QLatin1Char('/'));
    // An empty rel has become "/" by now and also means the folder itself.
    if (r == QLatin1String("/") || r == QLatin1String("//"))
        return b;
    // b ends with a slash and r starts with one, so one is dropped: "books" and "Kids/a.pdf" give
    // "/books/Kids/a.pdf".
    return b + r.mid(1);
}

QString SourceFileHelper::joinLocal(const QString &root, const QString &rest)
{
    // "/" is accepted beside the platform's own separator, so a root written with forward slashes
    // gets no second one on Windows.
    if (root.isEmpty() || root.endsWith(QLatin1Char('/')) || root.endsWith(QDir::separator()))
        return root + rest;
    return root + QDir::separator() + rest;
}

QString SourceFileHelper::defaultLocalBasePath()
{
    return joinLocal(documentsDir(), QStringLiteral("Zorvia"));
}

QString SourceFileHelper::cacheRootPath()
{
    return joinLocal(documentsDir(), QStringLiteral("ZorviaCache"));
}

QString SourceFileHelper::localRootOf(const QString &uri)
{
    if (uri.startsWith(QLatin1String("file://")))
        return QDir::toNativeSeparators(QUrl(uri).toLocalFile());
    if (uri.startsWith(QLatin1String("local://"))) {
        const QString rel = uri.mid(8);
        const QString base = defaultLocalBasePath();
        return rel.isEmpty() ? base : joinLocal(base, rel);
    }
    return uri;
}

QString SourceFileHelper::cacheFileFor(const SourceEntity &source, const QString &path)
{
    // The logical path may hold names that came from a server; it must never address a file
    // outside the cache. The type's folder is a known type's own name.
    const QString typeFolder = sourceTypeName(source.kind());
    if (typeFolder.isEmpty())
        throw AppError(ErrorKind::argument,
                       QStringLiteral("缓存路径无效，来源类型不能用作目录名: ") + source.type);
    if (hasParentSegment(path) || path.contains(QChar(0)))
        throw AppError(ErrorKind::argument,
                       QStringLiteral("缓存路径无效，逻辑路径不能包含 \"..\": ") + path);

    const QString root = cacheRootPath();
    const QString rest = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    // The id keeps sources of one type apart: "/Kids/a.pdf" of source 7 lands in the type's folder
    // under 7/Kids/a.pdf.
    QString file = joinLocal(joinLocal(root, typeFolder), QString::number(source.id));
    if (!rest.isEmpty())
        file = joinLocal(file, rest);

    const QString cleanRoot = QDir::cleanPath(QDir::fromNativeSeparators(root));
    const QString cleanFile = QDir::cleanPath(QDir::fromNativeSeparators(file));
    // Checks the finished path once more, with both sides cleaned and using "/". The added slash
    // matters: without it a neighbouring folder whose name merely begins with the root's name
    // would pass.
    if (!cleanFile.startsWith(cleanRoot + QLatin1Char('/')))
        throw AppError(ErrorKind::argument,
                       QStringLiteral("缓存路径无效，逻辑路径离开了缓存目录: ") + path);
    return file;
}

QCoro::Task<QString> SourceFileHelper::resolveLocalRoot(QString uri)
{
    co_return localRootOf(uri);
}

QCoro::Task<QString> SourceFileHelper::defaultLocalBase()
{
    co_return defaultLocalBasePath();
}

QCoro::Task<QString> SourceFileHelper::cacheRootDir()
{
    co_return cacheRootPath();
}

QCoro::Task<QString> SourceFileHelper::localCacheFileForSource(SourceEntity source, QString path)
{
    co_return cacheFileFor(source, path);
}
