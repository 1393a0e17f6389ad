#include "platform/process_exit.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

void flushConsole()
{
    std::fflush(stdout);
    std::fflush(stderr);
}

} // namespace

void ProcessExit::finish(int code, const std::function<void()> &teardown, std::chrono::milliseconds grace)
{
    std::thread([code, grace] {
        std::this_thread::sleep_for(grace);
        flushConsole();
        std::_Exit(code);
    }).detach();
    if (teardown)
        teardown();
    // Screens closed by the tear-down are deleted later: let them go now, so their players
    // and documents are released.
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    flushConsole();
    std::_Exit(code);
}
