#pragma once

#include <QString>

// A cheap look at a file before a PDF engine opens it, so that the one render thread is never
// held by a file that is no PDF, or by a damaged one so large that an engine's repair (which
// reads the whole file looking for objects) would take minutes.
namespace PdfFileCheck {

// A PDF begins with "%PDF-" within its first 1024 bytes.
constexpr qint64 headerWindow = 1024;
// The largest damaged file an engine may repair: it reads all of it, at some tens of MB/s.
constexpr qint64 maxRepairBytes = 64LL * 1024 * 1024;

enum class Verdict {
    readable,   // a PDF whose cross-reference table the trailer finds: opens without a repair
    repairable, // a PDF that needs a repair, small enough for one
    missing,    // no such file, or it cannot be read
    notPdf,     // no "%PDF-" at the start
    tooDamaged, // needs a repair and is larger than maxRepairBytes
};

// Reads at most a few kilobytes: the start, the last 1024 bytes and the spot the trailer's
// "startxref" names.
Verdict inspect(const QString &filePath);

} // namespace PdfFileCheck
