#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThread>

#include <QCoroFuture>
#include <QCoroTask>

#include "utils/app_error.h"

#include <atomic>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

// g++ 12 destroys a lambda temporary written inside a co_await expression twice (its captures
// are released twice). Functions that take jobs for awaiting refuse such temporaries unless
// their captures are trivial: bind the lambda to a variable first.
#define ZV_CHECK_COAWAIT_SAFE(F)                                                                   \
    static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::decay_t<F>>, \
                  "bind this lambda to a local variable before co_await (g++ 12 double-destroys "     \
                  "lambda temporaries in co_await expressions)")

namespace serial_executor_detail {

template <class R>
struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;
};
template <>
struct Outcome<void> {
    std::exception_ptr error;
};

// Finishes the promise with a "not run" failure when the job is dropped unrun (the executor was
// stopped before it came up), so every waiter gets an outcome instead of an empty future.
template <class O>
struct PromiseGuard {
    std::shared_ptr<QPromise<O>> promise;
    bool settled = false;
    explicit PromiseGuard(std::shared_ptr<QPromise<O>> p) : promise(std::move(p)) {}
    PromiseGuard(const PromiseGuard &) = delete;
    PromiseGuard &operator=(const PromiseGuard &) = delete;
    void settle(O outcome)
    {
        promise->addResult(std::move(outcome));
        promise->finish();
        settled = true;
    }
    ~PromiseGuard()
    {
        if (settled)
            return;
        O outcome;
        outcome.error = std::make_exception_ptr(
            AppError(ErrorKind::cancelled, QStringLiteral("后台任务已停止，未能执行")));
        settle(std::move(outcome));
    }
};

template <class R>
QCoro::Task<R> awaitOutcome(QFuture<Outcome<R>> future)
{
    Outcome<R> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome.value);
}

} // namespace serial_executor_detail

// Runs blocking work on one dedicated thread, one job after another, and lets the UI thread
// await the result. Libraries that are not thread-safe (libsmbclient, a Qt SQL connection)
// get one of these each, so all their calls happen on the same thread, in order.
class SerialExecutor {
public:
    explicit SerialExecutor(const QString &name);
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    // Starts f on the worker thread; the future carries its value or the failure it threw.
    template <class F>
    auto submit(F f) -> QFuture<serial_executor_detail::Outcome<std::invoke_result_t<F>>>
    {
        using R = std::invoke_result_t<F>;
        using O = serial_executor_detail::Outcome<R>;
        auto promise = std::make_shared<QPromise<O>>();
        QFuture<O> future = promise->future();
        promise->start();
        auto guard = std::make_shared<serial_executor_detail::PromiseGuard<O>>(promise);
        post([guard, f = std::move(f)]() mutable {
            O outcome;
            try {
                if constexpr (std::is_void_v<R>)
                    f();
                else
                    outcome.value.emplace(f());
            } catch (...) {
                outcome.error = std::current_exception();
            }
            guard->settle(std::move(outcome));
        });
        return future;
    }

    // Runs f on the worker thread; failures thrown there are rethrown to the awaiting caller.
    template <class F>
    auto run(F &&f) -> QCoro::Task<std::invoke_result_t<std::decay_t<F>>>
    {
        ZV_CHECK_COAWAIT_SAFE(F);
        using R = std::invoke_result_t<std::decay_t<F>>;
        return serial_executor_detail::awaitOutcome<R>(submit(std::decay_t<F>(std::forward<F>(f))));
    }

    // Runs f on the worker thread and blocks the caller until it is done (start-up, shutdown).
    template <class F>
    auto runBlocking(F f) -> std::invoke_result_t<F>
    {
        auto future = submit(std::move(f));
        auto outcome = future.result();
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        if constexpr (!std::is_void_v<std::invoke_result_t<F>>)
            return std::move(*outcome.value);
    }

    QThread *thread() const { return _thread; }
    bool isStopped() const { return _stopped.load(); }

    // Ends the worker thread after the job under way; later jobs never run. Also done on
    // destruction.
    void stop();

private:
    void post(std::function<void()> job);

    QThread *_thread = nullptr;
    QObject *_context = nullptr;
    std::atomic<bool> _stopped{false};
};
