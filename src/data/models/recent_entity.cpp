/*
 * Builds the key of a recent record and packs its origin into the JSON text held in `extra`.
 * placeLabel parses that text again through fromExtra and combines it with the record's lastPage
 * to give the text for display.
 */
#include "data/models/recent_entity.h"

#include <QJsonDocument>
#include <QJsonObject>

QString RecentEntity::keyFor(const SourceEntity &source, const QString &path)
{
    // Local kinds share one prefix, so their keys differ only by source id and path, not by type.
    const QString prefix = isLocalKind(source.kind()) ? QStringLiteral("local") : source.type;
    return prefix + QLatin1Char(':') + QString::number(source.id) + QLatin1Char(':') + path;
}

QString RecentOrigin::toExtra() const
{
    QJsonObject o;
    o.insert(QStringLiteral("kind"), kind == Kind::lesson ? QStringLiteral("lesson") : QStringLiteral("book"));
    // Stored as text because fromExtra reads it with toString(), which gives an empty string for a
    // JSON number, and the record would then be refused.
    o.insert(QStringLiteral("sourceId"), QString::number(sourceId));
    o.insert(QStringLiteral("sourcePath"), sourcePath);
    // An unknown count is omitted; toInt() on the missing key reads it back as 0.
    if (pageCount > 0)
        o.insert(QStringLiteral("pageCount"), pageCount);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

std::optional<RecentOrigin> RecentOrigin::fromExtra(const std::optional<QString> &extra)
{
    if (!extra)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(extra->toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QString kind = o.value(QStringLiteral("kind")).toString();
    bool idOk = false;
    RecentOrigin origin;
    origin.sourceId = o.value(QStringLiteral("sourceId")).toString().toLongLong(&idOk);
    // A missing or unparsable id, or a kind other than these two, rejects the whole record.
    if (!idOk || (kind != QLatin1String("book") && kind != QLatin1String("lesson")))
        return std::nullopt;
    origin.kind = kind == QLatin1String("lesson") ? Kind::lesson : Kind::book;
    origin.sourcePath = o.value(QStringLiteral("sourcePath")).toString();
    origin.pageCount = o.value(QStringLiteral("pageCount")).toInt();
    return origin;
}

QString RecentOrigin::placeLabel(const RecentEntity &record)
{
    const std::optional<RecentOrigin> origin = fromExtra(record.extra);
    if (!origin || !record.lastPage || *record.lastPage < 1)
        return {};
    if (origin->kind == Kind::lesson)
        return QStringLiteral("第 %1 句").arg(*record.lastPage);
    if (origin->pageCount > 0)
        return QStringLiteral("第 %1 / %2 页").arg(*record.lastPage).arg(origin->pageCount);
    return QStringLiteral("第 %1 页").arg(*record.lastPage);
}
