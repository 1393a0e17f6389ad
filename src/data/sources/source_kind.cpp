/*
 * One table of kind and text pairs serves both directions of the conversion, so the two cannot
 * drift apart.
 */
#include "data/sources/source_kind.h"

namespace {

struct KindName {
    SourceKind kind;
    const char *name;
};

// A new SourceKind needs a row here, or its stored text reads back as unknown.
constexpr KindName kindNames[] = {
    {SourceKind::recent, "recent"},           {SourceKind::local, "local"},
    {SourceKind::localCustom, "local_custom"}, {SourceKind::webdav, "webdav"},
    {SourceKind::smb, "smb"},
};

} // namespace

SourceKind sourceKindOf(const QString &type)
{
    for (const KindName &k : kindNames)
        if (type == QLatin1String(k.name))
            return k.kind;
    return SourceKind::unknown;
}

QString sourceTypeName(SourceKind kind)
{
    for (const KindName &k : kindNames)
        if (k.kind == kind)
            return QLatin1String(k.name);
    return {};
}
