#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

// Runs a model operation that a screen starts without waiting for it: a failure goes to the
// console (prefix + "❌ " + what, with its stack trace) and, while the screen is shown, to a
// notice on it. Fire-and-forget tasks must never lose a failure.
QCoro::Task<void> runReported(QCoro::Task<void> task, QPointer<QWidget> context, QString logPrefix,
                              QString what);
