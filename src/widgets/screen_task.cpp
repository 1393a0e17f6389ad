/*
 * Builds the failure reporter a screen passes to ScreenTask::run, holding copies of the prefix and
 * trace choice so it can outlive its caller.
 */
#include "widgets/screen_task.h"

#include "utils/diagnostics.h"

ScreenTask::Report ScreenTask::consoleLine(const QString &prefix, bool withTrace)
{
    return [prefix, withTrace](std::exception_ptr failure) {
        if (withTrace)
            Diagnostics::logError(QString(), prefix + describeError(failure), failure);
        else
            Diagnostics::log(QString(), prefix + describeError(failure));
    };
}
