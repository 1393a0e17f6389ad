#include "utils/diagnostics.h"

#include "utils/app_error.h"

#include <QMutex>
#include <QRegularExpression>

#include <cstdio>

namespace {
QMutex sinkMutex;
Diagnostics::Sink &sink()
{
    static Diagnostics::Sink s;
    return s;
}
} // namespace

void Diagnostics::setSink(Sink s)
{
    QMutexLocker lock(&sinkMutex);
    sink() = std::move(s);
}

QString Diagnostics::scrub(const QString &text)
{
    // scheme://user:pass@host  ->  scheme://host
    static const QRegularExpression userInfo(
        QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*://)[^/\s@]*@)"));
    // Authorization: Basic xxx / Digest ... -> keep the scheme name only
    static const QRegularExpression authHeader(
        QStringLiteral(R"(((?:Proxy-)?Authorization"?\s*[:=]\s*"?)(\w+)\s+[^\s",}]+)"),
        QRegularExpression::CaseInsensitiveOption);
    // Most lines hold neither; skip the expressions for them (listings print a line per file).
    if (!text.contains(QLatin1String("://")) && !text.contains(QLatin1String("uthorization"), Qt::CaseInsensitive))
        return text;
    QString out = text;
    out.replace(userInfo, QStringLiteral("\\1"));
    out.replace(authHeader, QStringLiteral("\\1\\2 <redacted>"));
    return out;
}

QString Diagnostics::redactUrl(const QUrl &url)
{
    QUrl copy(url);
    copy.setUserInfo(QString());
    return copy.toString(QUrl::RemoveUserInfo | QUrl::PrettyDecoded);
}

QString Diagnostics::redactUrl(const QString &url)
{
    const QUrl parsed(url);
    if (parsed.isValid() && !parsed.scheme().isEmpty())
        return redactUrl(parsed);
    return scrub(url);
}

void Diagnostics::emitLine(const QString &text)
{
    const QString clean = scrub(text);
    QMutexLocker lock(&sinkMutex);
    if (sink()) {
        sink()(clean);
        return;
    }
    const QByteArray bytes = clean.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void Diagnostics::log(const QString &prefix, const QString &message)
{
    // One line per event: a message that spans lines would read as several events.
    QString flat = message;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    emitLine(prefix + flat);
}

void Diagnostics::logError(const QString &prefix, const QString &message, const std::exception &e)
{
    QString flat = message;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QString trace;
    if (auto app = dynamic_cast<const AppError *>(&e))
        trace = app->stackTrace();
    if (trace.isEmpty())
        trace = AppError::captureStackTrace(2);
    emitLine(prefix + flat + QLatin1Char('\n') + trace);
}

void Diagnostics::logError(const QString &prefix, const QString &message, std::exception_ptr e)
{
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        logError(prefix, message, ex);
        return;
    } catch (...) {
    }
    log(prefix, message);
}
