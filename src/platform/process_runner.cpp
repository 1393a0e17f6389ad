/*
 * Runs an outside program without blocking: the coroutine starts a QProcess, suspends on a future,
 * and builds the result once that future finishes. Signal handlers and coroutine share one
 * RunState; `settle()` is the single point that finishes the future, for a normal end as for a
 * failed start. Cancelling only kills the process, so it takes the same way out, and the token
 * check after the wait turns it into CancelledError. The cancel state has no lock, so a token's
 * calls must not overlap between threads.
 */
#include "platform/process_runner.h"

#include <QFuture>
#include <QProcess>
#include <QPromise>

#include <QCoroFuture>

#include <vector>

namespace process_runner_detail {

// Shared by all copies of a token. Registrations hold it weakly, so a handle may outlive the last
// token.
struct CancelState {
    bool cancelled = false;
    // Starts at 1, so the 0 of an empty Registration matches no handler.
    int nextId = 1;
    std::map<int, std::function<void()>> handlers;
};

} // namespace process_runner_detail

using process_runner_detail::CancelState;

CancelToken::CancelToken() : _state(std::make_shared<CancelState>()) {}

void CancelToken::cancel() const
{
    if (_state->cancelled)
        return;
    // Set before the handlers run: a handler that calls `cancel()` again returns at once.
    _state->cancelled = true;
    // A handler may drop its own registration while it runs.
    std::vector<std::function<void()>> handlers;
    for (auto &[id, handler] : _state->handlers)
        handlers.push_back(handler);
    _state->handlers.clear();
    for (auto &handler : handlers)
        handler();
}

bool CancelToken::isCancelled() const
{
    return _state->cancelled;
}

void CancelToken::throwIfCancelled() const
{
    if (_state->cancelled)
        throw CancelledError();
}

CancelToken::Registration CancelToken::onCancel(std::function<void()> onCancel) const
{
    Registration registration;
    if (_state->cancelled) {
        // Nothing was stored, so the handle returned stays empty and its destructor does nothing.
        onCancel();
        return registration;
    }
    registration._state = _state;
    registration._id = _state->nextId++;
    _state->handlers.emplace(registration._id, std::move(onCancel));
    return registration;
}

CancelToken::Registration::~Registration()
{
    // After `cancel()` has emptied the map, erasing the id is a no-op.
    if (auto state = _state.lock())
        state->handlers.erase(_id);
}

namespace {

// What the process's signal handlers fill in while the coroutine waits.
struct RunState {
    QPromise<void> ended;
    bool settled = false;
    bool failedToStart = false;
    QString startError;
    QByteArray output;
    QByteArray error;
    qsizetype lineStart = 0; // where the current unfinished line of `error` begins
    ProcessRunner::LineHandler onErrorLine;

    void settle()
    {
        // A QPromise is finished once; later signals stop here.
        if (settled)
            return;
        settled = true;
        ended.finish();
    }

    // Hands every complete line that arrived since the last call to the line handler.
    void passLines(bool atEnd)
    {
        if (!onErrorLine)
            return;
        qsizetype i = lineStart;
        while (i < error.size()) {
            const char c = error.at(i);
            if (c == '\n' || c == '\r') {
                // Only whole lines are decoded, so a UTF-8 character split between two reads is
                // complete by now. "ab\rcd" passes "ab" and keeps "cd"; "\r\n" yields an extra
                // empty line.
                onErrorLine(QString::fromUtf8(error.constData() + lineStart, i - lineStart));
                lineStart = i + 1;
            }
            ++i;
        }
        if (atEnd && lineStart < error.size()) {
            onErrorLine(QString::fromUtf8(error.constData() + lineStart, error.size() - lineStart));
            lineStart = error.size();
        }
    }
};

struct LaterDeleter {
    void operator()(QProcess *process) const
    {
        // Disconnecting first keeps the handlers from running once the coroutine is gone;
        // deleteLater allows for signal code of the process still on the stack.
        process->disconnect();
        process->deleteLater();
    }
};

} // namespace

QCoro::Task<ProcessRunner::Result> ProcessRunner::run(QString program, QStringList arguments,
                                                      LineHandler onErrorLine, CancelToken cancel)
{
    cancel.throwIfCancelled();
    auto state = std::make_shared<RunState>();
    state->onErrorLine = std::move(onErrorLine);
    state->ended.start();
    std::unique_ptr<QProcess, LaterDeleter> process(new QProcess);
    QProcess *p = process.get();
    p->setProcessChannelMode(QProcess::SeparateChannels);
    // Programs that read keys from their input (ffmpeg) see an empty one, never a hang.
    p->setStandardInputFile(QProcess::nullDevice());

    QObject::connect(p, &QProcess::readyReadStandardOutput, p,
                     [p, state] { state->output += p->readAllStandardOutput(); });
    QObject::connect(p, &QProcess::readyReadStandardError, p, [p, state] {
        state->error += p->readAllStandardError();
        state->passLines(false);
    });
    QObject::connect(p, &QProcess::errorOccurred, p, [p, state](QProcess::ProcessError error) {
        // Every other error is followed by `finished`.
        if (error == QProcess::FailedToStart) {
            state->failedToStart = true;
            state->startError = p->errorString();
            state->settle();
        }
    });
    QObject::connect(p, &QProcess::finished, p, [state] { state->settle(); });

    // Declared after `process`, so it is destroyed first and the handler never sees a deleted
    // process.
    const CancelToken::Registration killer = cancel.onCancel([p] {
        if (p->state() != QProcess::NotRunning)
            p->kill();
    });
    p->start(program, arguments, QIODevice::ReadOnly);
    QFuture<void> ended = state->ended.future();
    co_await ended;

    if (state->failedToStart)
        throw ProcessStartError(program + QStringLiteral(": ") + state->startError);
    // Picks up what was still buffered when the process ended.
    state->output += p->readAllStandardOutput();
    state->error += p->readAllStandardError();
    state->passLines(true);
    // A killed program would otherwise come back as an ordinary result with a negative code.
    cancel.throwIfCancelled();

    Result result;
    // After a crash exit the code holds the signal number: signal 9 gives -9, while a plain exit
    // with 2 gives 2.
    result.exitCode = p->exitStatus() == QProcess::CrashExit ? -p->exitCode() : p->exitCode();
    result.standardOutput = QString::fromUtf8(state->output);
    result.standardError = QString::fromUtf8(state->error);
    co_return result;
}
