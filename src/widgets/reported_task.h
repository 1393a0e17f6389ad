#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <type_traits>
#include <utility>

// Runs a model operation that a screen starts without waiting for it: a failure goes to the
// console (prefix + "❌ " + what, with its stack trace) and, while the screen is shown, to a
// notice on it. Fire-and-forget tasks must never lose a failure. (The other way to let a task
// go is ScreenTask::run.)
QCoro::Task<void> runReported(QCoro::Task<void> task, QPointer<QWidget> context, QString logPrefix,
                              QString what);

// The same for a task with a value, which nobody reads.
template <class T>
requires(!std::is_void_v<T>)
QCoro::Task<void> runReported(QCoro::Task<T> task, QPointer<QWidget> context, QString logPrefix, QString what)
{
    auto drop = [](QCoro::Task<T> t) -> QCoro::Task<void> { co_await std::move(t); };
    QCoro::Task<void> dropped = drop(std::move(task));
    QCoro::Task<void> reported = runReported(std::move(dropped), std::move(context), std::move(logPrefix), std::move(what));
    co_await std::move(reported);
}
