#pragma once

#include <QByteArray>
#include <QString>

// File names that are not UTF-8. Old archives and NAS disks often carry GBK (GB18030) names;
// Qt decodes them lossily, so such a file could be listed but never opened.
// Names are shown decoded as GB18030 where that decoding is valid, and a path made of shown
// names is turned back into one that opens the file.
namespace LocalNames {

// The name as shown: UTF-8 when it is valid UTF-8, else GB18030 when that is valid, else the
// usual lossy decoding.
QString decode(const QByteArray &raw);

// A path that opens what `path` (made of shown names) names. The path itself when it exists
// as UTF-8 or when nothing on disk matches (so it can be created); otherwise a link to the
// file or folder under its real bytes, kept in linkFolder (which must be private to this
// user) and named with the shown name, so that extensions and titles stay as they are.
QString openable(const QString &path, const QString &linkFolder);

// Replaces the file at path + suffix whole (a temporary file beside it, renamed over it). When
// path is a link to a name that is not UTF-8 (one openable() made), the file written is the
// one the link names plus the suffix, under its own bytes: writing through the link itself
// would put a new file with a mangled name beside the real one. Throws AppError.
void writeWhole(const QString &path, const QByteArray &bytes, const QByteArray &suffix = {});

} // namespace LocalNames
