#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

// The one failure type of the program. Failures are exceptions; whoever started a piece of
// work catches them and shows kind + message (for example "SmbException: 认证失败").
class AppError : public std::runtime_error {
public:
    AppError(QString kind, QString message);
    explicit AppError(QString message) : AppError(QStringLiteral("Exception"), std::move(message)) {}

    const QString &kind() const { return _kind; }
    const QString &message() const { return _message; }
    // "kind: message", the text a screen shows for a failure.
    QString toString() const { return _kind + QStringLiteral(": ") + _message; }
    // Where the failure was raised, one frame per line (empty when unavailable).
    const QString &stackTrace() const { return _stackTrace; }

    static QString captureStackTrace(int skipFrames = 1);

private:
    QString _kind;
    QString _message;
    QString _stackTrace;
};

// The text a screen shows for any caught failure.
QString describeError(const std::exception &e);
QString describeError(std::exception_ptr e);
