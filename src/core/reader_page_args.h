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
};
Q_DECLARE_METATYPE(ReaderPageArgs)
