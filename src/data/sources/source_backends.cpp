/*
 * Picks the back end class by the source's kind and keeps one back end per source id. A lookup
 * finds the entry by id, then compares the settings to choose between reuse and replacement.
 * Ownership is shared, so a replaced back end lives on until its last holder lets go.
 */
#include "data/sources/source_backends.h"

#include "data/sources/local_source_backend.h"
#include "data/sources/smb_source_backend.h"
#include "data/sources/webdav_source_backend.h"

namespace {

// Everything of a source that a back end depends on (the creation time does not).
bool sameSource(const SourceEntity &a, const SourceEntity &b)
{
    // When credentialError alone changes, the back end built with the old value is replaced too.
    return a.id == b.id && a.type == b.type && a.uri == b.uri && a.username == b.username
        && a.password == b.password && a.credentialError == b.credentialError;
}

} // namespace

SourceBackends::SourceBackends() = default;
SourceBackends::~SourceBackends() = default;

std::shared_ptr<SourceBackend> SourceBackends::make(const SourceEntity &source)
{
    switch (source.kind()) {
    case SourceKind::local:
    case SourceKind::localCustom:
        return std::make_shared<LocalSourceBackend>(source);
    case SourceKind::smb:
        return std::make_shared<SmbSourceBackend>(source);
    case SourceKind::webdav:
        return std::make_shared<WebDavSourceBackend>(source);
    // These kinds go on to the fallback below, so make never returns null.
    case SourceKind::recent:
    case SourceKind::unknown:
        break;
    }
    return std::make_shared<NoFilesSourceBackend>(source);
}

std::shared_ptr<SourceBackend> SourceBackends::backendFor(const SourceEntity &source)
{
    for (auto it = _backends.begin(); it != _backends.end(); ++it) {
        if (it->first.id != source.id)
            continue;
        if (sameSource(it->first, source))
            return it->second;
        // The source was edited: its old sign-in is of no use any more.
        _backends.erase(it);
        // The erase has invalidated the iterator, so the loop must end here; the list holds no
        // second entry with this id.
        break;
    }
    std::shared_ptr<SourceBackend> backend = make(source);
    _backends.append({source, backend});
    return backend;
}
