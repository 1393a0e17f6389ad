/*
 * Awaits the task inside a try block, so its failure ends here: a std::exception is logged and put
 * in a notice, anything else is only logged.
 */
#include "widgets/reported_task.h"

#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "widgets/notice.h"

QCoro::Task<void> runReported(QCoro::Task<void> task, QPointer<QWidget> context, QString logPrefix,
                              QString what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        Diagnostics::logError(logPrefix, QStringLiteral("❌ ") + what, e);
        Notice::show(context, describeError(e));
    } catch (...) {
        Diagnostics::logError(logPrefix, QStringLiteral("❌ ") + what, std::current_exception());
    }
}
