#pragma once

#include "data/models/source_entity.h"

#include <QList>

#include <memory>
#include <utility>

class SourceBackend;

// Makes the back end of each source and keeps it for the program run, so a source's sign-in
// state lasts across screens: the same stored source (same id, type, address, user name and
// password) always gets the same back end; a changed one gets a new back end. Used on the UI
// thread.
class SourceBackends {
public:
    SourceBackends();
    ~SourceBackends();
    SourceBackends(const SourceBackends &) = delete;
    SourceBackends &operator=(const SourceBackends &) = delete;

    std::shared_ptr<SourceBackend> backendFor(const SourceEntity &source);

    // A back end of its own for the source, kept by nobody (tests, one-off work).
    static std::shared_ptr<SourceBackend> make(const SourceEntity &source);

private:
    QList<std::pair<SourceEntity, std::shared_ptr<SourceBackend>>> _backends;
};
