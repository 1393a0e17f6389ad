#pragma once

#include "data/models/source_entity.h"

#include <QMetaType>
#include <QString>

#include <optional>

// The argument of the reader, sentence player and sync editor routes.
struct ReaderPageArgs {
    SourceEntity source;
    // A logical path inside the source, an absolute local path, or a full "http://",
    // "https://" or "file://" URL.
    QString path;
    std::optional<QString> title;
    // Where to take up the book again (a recent record's place): the page shown first, and
    // the audio's position.
    std::optional<qint64> resumePage = std::nullopt;
    std::optional<qint64> resumePositionMs = std::nullopt;
};
Q_DECLARE_METATYPE(ReaderPageArgs)
