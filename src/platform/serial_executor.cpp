#include "platform/serial_executor.h"

#include <QMetaObject>

SerialExecutor::SerialExecutor(const QString &name)
{
    _thread = new QThread;
    _thread->setObjectName(name);
    _context = new QObject;
    _context->moveToThread(_thread);
    QObject::connect(_thread, &QThread::finished, _context, &QObject::deleteLater);
    _thread->start();
}

SerialExecutor::~SerialExecutor()
{
    stop();
    delete _thread;
}

void SerialExecutor::stop()
{
    // The job under way finishes; jobs still queued are dropped.
    if (_thread->isFinished())
        return;
    _thread->quit();
    _thread->wait();
}

void SerialExecutor::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(_context, std::move(job), Qt::QueuedConnection);
}
