#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <limits>
#include <optional>

// A recent-reading record. The collection exists in the database, but nothing writes it yet.
struct RecentEntity {
    static constexpr qint64 autoIncrement = std::numeric_limits<qint64>::min();

    qint64 id = autoIncrement;
    QString bookKey;
    std::optional<QString> coverPath;
    std::optional<QString> extra;
    QDateTime lastOpenedAt;
    std::optional<qint64> lastPage;
    std::optional<qint64> lastPositionMs;
    QString path;
    QString title;
};

Q_DECLARE_METATYPE(RecentEntity)
