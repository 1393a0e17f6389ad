#include "platform/pdf_file_check.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <algorithm>

namespace PdfFileCheck {

namespace {

bool isPdfSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// Whether the trailer at the end names, with "startxref", an offset inside the file where a
// cross-reference table ("xref") or stream ("N G obj") begins. Anything else makes an engine
// rebuild the table by reading the whole file.
bool trailerFindsTable(QFile &file, qint64 size)
{
    const qint64 tailStart = std::max<qint64>(0, size - headerWindow);
    if (!file.seek(tailStart))
        return false;
    const QByteArray tail = file.read(size - tailStart);
    const qsizetype at = tail.lastIndexOf("startxref");
    if (at < 0)
        return false;
    qsizetype i = at + 9;
    while (i < tail.size() && isPdfSpace(tail.at(i)))
        ++i;
    qint64 offset = 0;
    qsizetype digits = 0;
    for (; i < tail.size() && tail.at(i) >= '0' && tail.at(i) <= '9' && digits < 18; ++i, ++digits)
        offset = offset * 10 + (tail.at(i) - '0');
    if (digits == 0 || offset <= 0 || offset >= size || !file.seek(offset))
        return false;
    QByteArray head = file.read(64);
    qsizetype j = 0;
    while (j < head.size() && isPdfSpace(head.at(j)))
        ++j;
    head = head.mid(j);
    if (head.startsWith("xref"))
        return true;
    // An object number, a generation number and "obj".
    const QList<QByteArray> words = head.simplified().split(' ');
    bool n = false;
    bool g = false;
    return words.size() >= 3 && (words.at(0).toLongLong(&n), n) && (words.at(1).toLongLong(&g), g)
        && words.at(2).startsWith("obj");
}

} // namespace

Verdict inspect(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return Verdict::missing;
    const qint64 size = file.size();
    if (!file.read(headerWindow).contains("%PDF-"))
        return Verdict::notPdf;
    if (trailerFindsTable(file, size))
        return Verdict::readable;
    return size > maxRepairBytes ? Verdict::tooDamaged : Verdict::repairable;
}

} // namespace PdfFileCheck
