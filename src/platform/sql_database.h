#pragma once

#include "platform/serial_executor.h"

#include <QSqlDatabase>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>

// The embedded database: one SQLite file, used only from its own worker thread (a Qt SQL
// connection belongs to the thread that opened it), awaited from the UI thread.
class SqlDatabase {
public:
    ~SqlDatabase();

    // Opens (creating when missing) the database file and its schema. Blocks; runs the open
    // on the database thread. Throws AppError on failure.
    static std::shared_ptr<SqlDatabase> open(const QString &filePath);

    const QString &filePath() const { return _filePath; }

    // Runs f(connection) on the database thread.
    template <class F>
    auto run(F &&f) -> QCoro::Task<std::invoke_result_t<std::decay_t<F>, QSqlDatabase &>>
    {
        ZV_CHECK_COAWAIT_SAFE(F);
        const QString name = _connectionName;
        auto job = [f = std::decay_t<F>(std::forward<F>(f)), name]() mutable {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            return f(db);
        };
        return _executor->run(job);
    }

    // Runs f(connection) inside one write transaction: committed when f returns, rolled back
    // when it throws.
    template <class F>
    auto transaction(F &&f) -> QCoro::Task<std::invoke_result_t<std::decay_t<F>, QSqlDatabase &>>
    {
        ZV_CHECK_COAWAIT_SAFE(F);
        using R = std::invoke_result_t<std::decay_t<F>, QSqlDatabase &>;
        auto job = [f = std::decay_t<F>(std::forward<F>(f))](QSqlDatabase &db) mutable -> R {
            beginTransaction(db);
            try {
                if constexpr (std::is_void_v<R>) {
                    f(db);
                    commitTransaction(db);
                } else {
                    R result = f(db);
                    commitTransaction(db);
                    return result;
                }
            } catch (...) {
                db.rollback();
                throw;
            }
        };
        return run(job);
    }

    static void beginTransaction(QSqlDatabase &db);
    static void commitTransaction(QSqlDatabase &db);

private:
    SqlDatabase() = default;
    std::unique_ptr<SerialExecutor> _executor;
    QString _connectionName;
    QString _filePath;
};
