#include "platform/serial_executor.h"

#include <QMetaObject>

SerialExecutor::SerialExecutor(const QString &name)
{
    _thread = new QThread;
    _thread->setObjectName(name);
    _context = new QObject;
    _context->moveToThread(_thread);
    _thread->start();
}

SerialExecutor::~SerialExecutor()
{
    stop();
    // The thread has ended, so its context (and the jobs still queued on it, which fail their
    // waiters as they go) can be deleted from here.
    delete _context;
    delete _thread;
}

void SerialExecutor::stop()
{
    // The job under way finishes; jobs still queued are dropped.
    _stopped = true;
    if (_thread->isFinished())
        return;
    _thread->quit();
    _thread->wait();
}

void SerialExecutor::post(std::function<void()> job)
{
    // After stop() nothing runs here any more; dropping the job fails its waiter at once.
    if (_stopped)
        return;
    // A job still queued when stop() is called is skipped even if the worker's last pass of
    // its queue reaches it. (The worker thread ends before this object does.)
    auto unlessStopped = [this, job = std::move(job)] {
        if (!_stopped)
            job();
    };
    QMetaObject::invokeMethod(_context, std::move(unlessStopped), Qt::QueuedConnection);
}
