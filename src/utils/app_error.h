#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

// What went wrong, as code tells failures apart. Each kind has the name a screen shows in front
// of the message ("FileSystemException: ...").
enum class ErrorKind {
    exception,       // "Exception": a failure of the program's own making
    accessDenied,    // "AccessDeniedException": sign-in refused or no permission
    argument,        // "ArgumentError"
    audioPlayer,     // "AudioPlayerException"
    cancelled,       // "CancelledException": the user ended the work
    credentialStore, // "CredentialStoreException"
    database,        // "DatabaseException"
    fileSystem,      // "FileSystemException": missing files and folders, unreadable, unwritable
    format,          // "FormatException": a text or address that cannot be read
    http,            // "HttpException": a status the caller did not want
    image,           // "ImageException"
    jsonUnsupported, // "JsonUnsupportedObjectError"
    pdf,             // "PdfException"
    process,         // "ProcessException": an outside program could not be run
    render,          // "RenderException"
    route,           // "RouteException"
    smb,             // "SmbException": any other SMB failure
    socket,          // "SocketException": the server could not be reached or dropped the connection
    state,           // "StateError"
    timeout,         // "TimeoutException"
    type,            // "TypeError": a value of the wrong type in a file
    unexpected,      // "UnexpectedException"
    unsupported,     // "UnsupportedError": an operation this kind of thing does not offer
    webDav,          // "WebDavException"
};

// "FileSystemException" for ErrorKind::fileSystem, and so on.
QString errorKindName(ErrorKind kind);

// The one failure type of the program. Failures are exceptions; whoever started a piece of
// work catches them and shows kind + message (for example "SmbException: 认证失败").
class AppError : public std::runtime_error {
public:
    AppError(ErrorKind kind, QString message);
    explicit AppError(QString message) : AppError(ErrorKind::exception, std::move(message)) {}

    ErrorKind kind() const { return _kind; }
    QString kindName() const { return errorKindName(_kind); }
    const QString &message() const { return _message; }
    // "kind: message", the text a screen shows for a failure.
    QString toString() const { return kindName() + QStringLiteral(": ") + _message; }
    // Where the failure was raised, one frame per line (empty when unavailable).
    const QString &stackTrace() const { return _stackTrace; }

    static QString captureStackTrace(int skipFrames = 1);

private:
    ErrorKind _kind;
    QString _message;
    QString _stackTrace;
};

// The kind of a caught failure: its own for an AppError, ErrorKind::exception for the rest.
ErrorKind errorKindOf(std::exception_ptr e);

// The text a screen shows for any caught failure.
QString describeError(const std::exception &e);
QString describeError(std::exception_ptr e);
