#pragma once

#include <QString>
#include <QUrl>
#include <exception>
#include <functional>

// Console lines: one line per event on stderr, prefixed by the part of the program that
// wrote it ("SMB: ", "WEBDAV: ", ...). A caught failure adds a line break and its stack
// trace. Every line passes through a scrubber so URL user information and Authorization
// values never reach the console, whoever forgot to strip them.
class Diagnostics {
public:
    using Sink = std::function<void(const QString &line)>;

    static void log(const QString &prefix, const QString &message);
    // A failure line: prefix + message, then a line break and the failure's stack trace.
    static void logError(const QString &prefix, const QString &message, const std::exception &e);
    static void logError(const QString &prefix, const QString &message, std::exception_ptr e);

    // Tests capture the console through a sink; nullptr restores stderr.
    static void setSink(Sink sink);

    // Removes user information and Authorization credentials from free text.
    static QString scrub(const QString &text);
    // A URL as text without its user name or password.
    static QString redactUrl(const QUrl &url);
    static QString redactUrl(const QString &url);

private:
    static void emitLine(const QString &text);
};
