#pragma once

#include "data/models/library_entry.h"
#include "data/models/source_entity.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

// Placeholder until the real lister lands.
class WebDavClient {
public:
    QCoro::Task<QList<LibraryEntry>> listDirectory(SourceEntity source, QString path,
                                                   QPointer<QWidget> context = {});
};
