#pragma once

#include "utils/app_error.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>

namespace process_runner_detail {
struct CancelState;
}

// Lets whoever started a piece of work call it off: a screen that goes away cancels its token,
// and any outside program still running for that work is ended at once.
class CancelToken {
public:
    CancelToken();

    void cancel() const;
    bool isCancelled() const;
    // Throws CancelledError when the token was cancelled.
    void throwIfCancelled() const;

    // Runs `onCancel` once when the token is cancelled, as long as the returned handle lives
    // (right away when it already was).
    class Registration {
    public:
        Registration() = default;
        Registration(Registration &&) = default;
        Registration &operator=(Registration &&) = default;
        ~Registration();

    private:
        friend class CancelToken;
        std::weak_ptr<process_runner_detail::CancelState> _state;
        int _id = 0;
    };
    Registration onCancel(std::function<void()> onCancel) const;

private:
    std::shared_ptr<process_runner_detail::CancelState> _state;
};

// The work was called off by its token; nobody is to be told of it as a failure.
class CancelledError : public AppError {
public:
    CancelledError() : AppError(ErrorKind::cancelled, QStringLiteral("操作已取消")) {}
};

// The program could not be started at all (not found, not executable, ...).
class ProcessStartError : public AppError {
public:
    explicit ProcessStartError(const QString &message) : AppError(ErrorKind::process, message) {}
};

// Runs outside programs without a shell and awaits them on the event loop.
class ProcessRunner {
public:
    struct Result {
        // The program's exit code; minus the signal number when a signal ended it.
        int exitCode = 0;
        QString standardOutput;
        QString standardError;
    };
    using LineHandler = std::function<void(const QString &line)>;

    // Starts `program` (found through PATH) with each argument passed separately, its standard
    // input empty, and completes when it has ended, with all its output as UTF-8 text.
    // `onErrorLine` sees each line of standard error as it comes (lines end at "\n" or "\r").
    // Throws ProcessStartError when the program cannot be started and CancelledError when the
    // token is cancelled (the program is killed then).
    static QCoro::Task<Result> run(QString program, QStringList arguments, LineHandler onErrorLine = {},
                                   CancelToken cancel = {});
};
