#pragma once

#include <QString>

// The kind of a library source. The database keeps the type as text ("recent", "local",
// "local_custom", "webdav", "smb"); it is read into this enum in one place and code switches
// on the enum.
enum class SourceKind {
    recent,      // the built-in "最近阅读" list: lists nothing
    local,       // the built-in local library folder ("local://...")
    localCustom, // a folder the user chose
    webdav,
    smb,
    unknown,     // a stored type this program does not know: lists nothing
};

// The kind of a stored type text (exact, case-sensitive); SourceKind::unknown for any other.
SourceKind sourceKindOf(const QString &type);
// The stored type text of a kind ("" for SourceKind::unknown).
QString sourceTypeName(SourceKind kind);
// Both local kinds: a folder on this machine.
inline bool isLocalKind(SourceKind kind)
{
    return kind == SourceKind::local || kind == SourceKind::localCustom;
}
