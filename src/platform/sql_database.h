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
    auto run(F f) -> QCoro::Task<std::invoke_result_t<F, QSqlDatabase &>>
    {
        const QString name = _connectionName;
        return _executor->run([f = std::move(f), name]() mutable {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            return f(db);
        });
    }

    // Runs f(connection) inside one write transaction: committed when f returns, rolled back
    // when it throws.
    template <class F>
    auto transaction(F f) -> QCoro::Task<std::invoke_result_t<F, QSqlDatabase &>>
    {
        return run([f = std::move(f)](QSqlDatabase &db) mutable {
            beginTransaction(db);
            try {
                if constexpr (std::is_void_v<std::invoke_result_t<F, QSqlDatabase &>>) {
                    f(db);
                    commitTransaction(db);
                } else {
                    auto result = f(db);
                    commitTransaction(db);
                    return result;
                }
            } catch (...) {
                db.rollback();
                throw;
            }
        });
    }

    static void beginTransaction(QSqlDatabase &db);
    static void commitTransaction(QSqlDatabase &db);

private:
    SqlDatabase() = default;
    std::unique_ptr<SerialExecutor> _executor;
    QString _connectionName;
    QString _filePath;
};
