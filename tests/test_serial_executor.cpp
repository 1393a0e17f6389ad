#include "support/test_support.h"

#include "platform/serial_executor.h"
#include "utils/app_error.h"

#include <QSemaphore>

#include <atomic>
#include <thread>

// A stopped executor must answer every waiter: a job submitted afterwards, or one still queued
// when the worker ended, fails as "not run" instead of hanging its waiter or touching freed state.
class TestSerialExecutor : public QObject {
    Q_OBJECT
private slots:
    void jobsRunInOrderOnTheirThread()
    {
        SerialExecutor executor(QStringLiteral("zv-test-serial"));
        QThread *worker = executor.thread();
        auto first = [worker] { return QThread::currentThread() == worker ? 1 : -1; };
        auto second = [] { return 2; };
        QCoro::Task<int> a = executor.run(first);
        QCoro::Task<int> b = executor.run(second);
        QCOMPARE(zvtest::await(std::move(a)), 1);
        QCOMPARE(zvtest::await(std::move(b)), 2);
        auto failing = []() -> int { throw AppError(ErrorKind::fileSystem, QStringLiteral("boom")); };
        QVERIFY_THROWS_EXCEPTION(AppError, executor.runBlocking(failing));
    }

    void stoppedExecutorFailsItsWaiters_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("submitted after stop") << QStringLiteral("after");
        QTest::newRow("queued behind the job under way") << QStringLiteral("queued");
        QTest::newRow("blocking call after stop") << QStringLiteral("blocking");
    }

    void stoppedExecutorFailsItsWaiters()
    {
        QFETCH(QString, when);
        auto executor = std::make_unique<SerialExecutor>(QStringLiteral("zv-test-serial"));
        std::atomic<int> ran{0};
        auto job = [&ran] { return ++ran; };

        std::optional<QCoro::Task<int>> pending;
        if (when == QLatin1String("queued")) {
            // Hold the worker in a job, queue a second one behind it, then stop.
            QSemaphore entered, release;
            auto hold = [&entered, &release] {
                entered.release();
                release.acquire();
                return 0;
            };
            QCoro::Task<int> held = executor->run(hold);
            entered.acquire();
            pending.emplace(executor->run(job));
            // stop() waits for the worker, so it is called from another thread; the held job
            // is let go only once the stop is recorded, or the worker could reach the queued
            // job first (it was submitted before the stop and may rightly run then).
            std::thread stopper([&executor] { executor->stop(); });
            while (!executor->isStopped())
                QThread::yieldCurrentThread();
            release.release();
            stopper.join();
            QCOMPARE(zvtest::await(std::move(held)), 0);
            executor.reset(); // the queued job is dropped with the worker's queue
        } else {
            executor->stop();
            if (when == QLatin1String("after"))
                pending.emplace(executor->run(job));
        }

        try {
            if (pending)
                zvtest::await(std::move(*pending));
            else
                executor->runBlocking(job);
            QFAIL("a job ran on a stopped executor");
        } catch (const AppError &e) {
            QCOMPARE(e.kind(), ErrorKind::cancelled);
        }
        QCOMPARE(ran.load(), 0);
    }
};

ZV_TEST_MAIN(TestSerialExecutor)
#include "test_serial_executor.moc"
