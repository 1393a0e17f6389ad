#pragma once

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace zvtest {

// The harness Apache's access log ("%h %u \"%r\" %>s %b"), from the moment this was made.
class DavAccessLog {
public:
    DavAccessLog() : _path(qEnvironmentVariable("ZV_TEST_TMP") + QStringLiteral("/dav/logs/access.log"))
    {
        _start = QFileInfo(_path).size();
    }
    bool exists() const { return QFileInfo::exists(_path); }
    // Lines of requests whose path holds needle.
    QStringList lines(const QString &needle) const
    {
        QFile f(_path);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(_start))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(needle);
    }
    static int status(const QString &line)
    {
        return line.section(QLatin1Char('"'), 2).trimmed().section(QLatin1Char(' '), 0, 0).toInt();
    }
    // The signed-in user of a line ("-" for none).
    static QString user(const QString &line) { return line.section(QLatin1Char(' '), 1, 1); }

private:
    QString _path;
    qint64 _start = 0;
};

} // namespace zvtest
