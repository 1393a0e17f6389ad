/*
 * Converts a LibraryEntry to and from its string-keyed map and decides what opening it does. Keys
 * that fromMap doesn't know are kept in `more`, and toMap writes them out again, so a record
 * survives the round trip with its extra data.
 */
#include "data/models/library_entry.h"

static QVariant optionalValue(const std::optional<QString> &v)
{
    return v ? QVariant(*v) : QVariant();
}

static std::optional<QString> optionalString(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

QVariantMap LibraryEntry::toMap() const
{
    // Starting from `more` lets the entry's own fields win if a key occurs in both.
    QVariantMap map = more;
    map.insert(QStringLiteral("isDir"), isDir);
    map.insert(QStringLiteral("title"), title);
    map.insert(QStringLiteral("path"), path);
    map.insert(QStringLiteral("bookKey"), optionalValue(bookKey));
    map.insert(QStringLiteral("coverPath"), optionalValue(coverPath));
    map.insert(QStringLiteral("extra"), optionalValue(extra));
    // Unlike the optional fields above, which are stored as invalid variants when unset, this key
    // is left out altogether; optionalString reads both forms as nullopt.
    if (fullPath)
        map.insert(QStringLiteral("fullPath"), *fullPath);
    return map;
}

LibraryEntry LibraryEntry::fromMap(const QVariantMap &map)
{
    LibraryEntry e;
    e.isDir = map.value(QStringLiteral("isDir")).toBool();
    e.title = map.value(QStringLiteral("title")).toString();
    e.path = map.value(QStringLiteral("path")).toString();
    e.bookKey = optionalString(map, QStringLiteral("bookKey"));
    e.coverPath = optionalString(map, QStringLiteral("coverPath"));
    e.extra = optionalString(map, QStringLiteral("extra"));
    e.fullPath = optionalString(map, QStringLiteral("fullPath"));
    // Must list each key read above, or that key would also land in `more`.
    static const QStringList known = {
        QStringLiteral("isDir"), QStringLiteral("title"), QStringLiteral("path"),
        QStringLiteral("bookKey"), QStringLiteral("coverPath"), QStringLiteral("extra"),
        QStringLiteral("fullPath")};
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        if (!known.contains(it.key()))
            e.more.insert(it.key(), it.value());
    return e;
}

LibraryEntry::Opens LibraryEntry::opens() const
{
    if (isDir)
        return Opens::folder;
    // A missing label becomes the empty string and falls through to the reader, as does an
    // unrecognised one.
    const QString label = extra.value_or(QString()).toLower();
    if (label == QLatin1String("error"))
        return Opens::nothing;
    if (label == QLatin1String("video"))
        return Opens::video;
    if (label == QLatin1String("audio") || label == QLatin1String("mp3") || label == QLatin1String("m4a"))
        return Opens::sentencePlayer;
    return Opens::reader;
}
