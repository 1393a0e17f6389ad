#include "platform/serial_executor.h"

SerialExecutor::SerialExecutor(const QString &name)
{
    _pool.setMaxThreadCount(1);
    // The worker thread never expires: thread-bound state (connections) stays valid.
    _pool.setExpiryTimeout(-1);
    _pool.setObjectName(name);
}

SerialExecutor::~SerialExecutor()
{
    _pool.waitForDone();
}
