#pragma once

#include "data/models/source_entity.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <limits>
#include <optional>

// A recent-reading record: one book or lesson opened from a source, and where it was left.
// For a book, lastPage is the page (1-based) and lastPositionMs the audio's position; for a
// lesson, lastPage is the sentence (1-based) and lastPositionMs that sentence's start. A
// lesson's path is the local file the sentence player plays and analyses (the file itself in a
// local folder, its cache copy for a server's audio), so the record opens the player as it is;
// a book's path is its logical path inside the source.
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

    // The key of a source's file, as the folder listings give it ("local:3:/a/b.pdf").
    static QString keyFor(const SourceEntity &source, const QString &path);
};

Q_DECLARE_METATYPE(RecentEntity)

// Where a recent record came from, kept as JSON in its `extra`: the kind of item, the source's
// id and the item's logical path there, and a book's page count.
struct RecentOrigin {
    enum class Kind { book, lesson };
    Kind kind = Kind::book;
    qint64 sourceId = 0;
    QString sourcePath;
    int pageCount = 0;

    QString toExtra() const;
    // None when the text is absent or not such a record.
    static std::optional<RecentOrigin> fromExtra(const std::optional<QString> &extra);
    // "第 5 / 24 页" for a book, "第 12 句" for a lesson; empty when nothing is known yet.
    static QString placeLabel(const RecentEntity &record);
};
