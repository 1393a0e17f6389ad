#pragma once

#include "utils/app_error.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

// The one rule for work a screen starts without waiting for it itself: the work runs to its
// end whatever becomes of the screen, and what the screen does with the outcome runs only while
// the screen lives. A failure is always reported (a console line, through `report`, which must
// not touch the screen), and reaches the screen's own handler only while the screen lives; so
// a closed screen is never touched and no failure is lost. (runReported is the other way to
// let a task go: for model operations whose failure the screen shows as a notice.)
namespace ScreenTask {

using Report = std::function<void(std::exception_ptr)>;

namespace detail {

template <class T, class OnValue, class OnFailure>
QCoro::Task<void> watch(QPointer<QObject> screen, QCoro::Task<T> task, OnValue onValue, OnFailure onFailure,
                        Report report)
{
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            if (screen)
                onValue();
            co_return;
        }
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            if (screen)
                onValue(std::move(*value));
            co_return;
        }
    }
    if (report)
        report(failure);
    if (screen)
        onFailure(failure);
}

} // namespace detail

// Lets task run on. onValue (with the task's value, if any) and onFailure (with the failure)
// run only while screen lives; report runs for every failure.
template <class T, class OnValue, class OnFailure>
void run(QObject *screen, QCoro::Task<T> &&task, OnValue onValue, OnFailure onFailure, Report report)
{
    // The watching coroutine runs on by itself once its task handle is gone.
    [[maybe_unused]] QCoro::Task<void> watching =
        detail::watch<T>(QPointer<QObject>(screen), std::move(task), std::move(onValue), std::move(onFailure),
                         std::move(report));
}

// The same when the screen has nothing of its own to do on a failure.
template <class T, class OnValue>
void run(QObject *screen, QCoro::Task<T> &&task, OnValue onValue, Report report)
{
    run(screen, std::move(task), std::move(onValue), [](std::exception_ptr) {}, std::move(report));
}

// A callback that calls fn only while screen lives: for reports a service sends while it works
// (download progress, for example).
template <class Fn>
auto whileAlive(QObject *screen, Fn fn)
{
    return [guard = QPointer<QObject>(screen), fn = std::move(fn)](auto &&...args) {
        if (guard)
            fn(std::forward<decltype(args)>(args)...);
    };
}

// A console line for a failure: prefix + "Kind: message" (+ the stack trace when withTrace).
Report consoleLine(const QString &prefix, bool withTrace = true);

} // namespace ScreenTask
