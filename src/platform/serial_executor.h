#pragma once

#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

// Runs blocking work on one dedicated thread, one job after another, and lets the UI thread
// await the result. Libraries that are not thread-safe (libsmbclient, a Qt SQL connection)
// get one of these each, so all their calls happen on the same thread in order.
class SerialExecutor {
public:
    explicit SerialExecutor(const QString &name);
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    // Runs f on the worker thread; failures thrown there are rethrown to the awaiting caller.
    template <class F>
    auto run(F f) -> QCoro::Task<std::invoke_result_t<F>>
    {
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>) {
            QFuture<std::exception_ptr> future = QtConcurrent::run(&_pool, [f = std::move(f)]() mutable {
                try {
                    f();
                    return std::exception_ptr();
                } catch (...) {
                    return std::current_exception();
                }
            });
            std::exception_ptr error = co_await future;
            if (error)
                std::rethrow_exception(error);
        } else {
            struct Outcome {
                std::optional<R> value;
                std::exception_ptr error;
            };
            QFuture<Outcome> future = QtConcurrent::run(&_pool, [f = std::move(f)]() mutable {
                Outcome o;
                try {
                    o.value.emplace(f());
                } catch (...) {
                    o.error = std::current_exception();
                }
                return o;
            });
            Outcome outcome = co_await future;
            if (outcome.error)
                std::rethrow_exception(outcome.error);
            co_return std::move(*outcome.value);
        }
    }

    // Runs f on the worker thread and blocks the caller until it is done (start-up, tests).
    template <class F>
    auto runBlocking(F f) -> std::invoke_result_t<F>
    {
        auto future = QtConcurrent::run(&_pool, std::move(f));
        if constexpr (std::is_void_v<std::invoke_result_t<F>>)
            future.waitForFinished();
        else
            return future.result();
    }

private:
    QThreadPool _pool;
};
