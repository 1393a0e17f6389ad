#include "utils/app_error.h"

#include <QStringList>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <memory>

QString errorKindName(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::exception:
        return QStringLiteral("Exception");
    case ErrorKind::accessDenied:
        return QStringLiteral("AccessDeniedException");
    case ErrorKind::argument:
        return QStringLiteral("ArgumentError");
    case ErrorKind::audioPlayer:
        return QStringLiteral("AudioPlayerException");
    case ErrorKind::cancelled:
        return QStringLiteral("CancelledException");
    case ErrorKind::credentialStore:
        return QStringLiteral("CredentialStoreException");
    case ErrorKind::database:
        return QStringLiteral("DatabaseException");
    case ErrorKind::fileSystem:
        return QStringLiteral("FileSystemException");
    case ErrorKind::format:
        return QStringLiteral("FormatException");
    case ErrorKind::http:
        return QStringLiteral("HttpException");
    case ErrorKind::image:
        return QStringLiteral("ImageException");
    case ErrorKind::jsonUnsupported:
        return QStringLiteral("JsonUnsupportedObjectError");
    case ErrorKind::pdf:
        return QStringLiteral("PdfException");
    case ErrorKind::process:
        return QStringLiteral("ProcessException");
    case ErrorKind::render:
        return QStringLiteral("RenderException");
    case ErrorKind::route:
        return QStringLiteral("RouteException");
    case ErrorKind::smb:
        return QStringLiteral("SmbException");
    case ErrorKind::socket:
        return QStringLiteral("SocketException");
    case ErrorKind::state:
        return QStringLiteral("StateError");
    case ErrorKind::timeout:
        return QStringLiteral("TimeoutException");
    case ErrorKind::type:
        return QStringLiteral("TypeError");
    case ErrorKind::unexpected:
        return QStringLiteral("UnexpectedException");
    case ErrorKind::unsupported:
        return QStringLiteral("UnsupportedError");
    case ErrorKind::webDav:
        return QStringLiteral("WebDavException");
    }
    return QStringLiteral("Exception");
}

AppError::AppError(ErrorKind kind, QString message)
    : std::runtime_error((errorKindName(kind) + QStringLiteral(": ") + message).toStdString()),
      _kind(kind), _message(std::move(message)), _stackTrace(captureStackTrace(2))
{
}

static QString demangleFrame(const char *symbol)
{
    // backtrace_symbols gives "binary(mangled+0x12) [0xaddr]".
    QString line = QString::fromLocal8Bit(symbol);
    const char *open = std::strchr(symbol, '(');
    const char *plus = open ? std::strchr(open, '+') : nullptr;
    if (!open || !plus || plus == open + 1)
        return line;
    std::string mangled(open + 1, plus);
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
    if (status != 0 || !name)
        return line;
    return QString::fromLocal8Bit(name.get());
}

QString AppError::captureStackTrace(int skipFrames)
{
    void *frames[48];
    const int count = ::backtrace(frames, 48);
    std::unique_ptr<char *, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    if (!symbols)
        return {};
    QStringList lines;
    for (int i = skipFrames; i < count; ++i)
        lines << QStringLiteral("#%1 %2").arg(i - skipFrames).arg(demangleFrame(symbols.get()[i]));
    return lines.join(QLatin1Char('\n'));
}

QString describeError(const std::exception &e)
{
    if (auto app = dynamic_cast<const AppError *>(&e))
        return app->toString();
    return QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
}

ErrorKind errorKindOf(std::exception_ptr e)
{
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const AppError &error) {
        return error.kind();
    } catch (...) {
    }
    return ErrorKind::exception;
}

QString describeError(std::exception_ptr e)
{
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return describeError(ex);
    } catch (...) {
        return QStringLiteral("Exception: unknown failure");
    }
    return {};
}
