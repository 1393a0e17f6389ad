#pragma once

#include "platform/sql_database.h"

#include <QFuture>
#include <QThreadPool>

#include <QCoroTask>

#include <exception>
#include <memory>

// The process-wide database: opened lazily on the first read of db(), exactly once; every
// later read awaits the same pending or completed opening.
class DatabaseService {
public:
    static DatabaseService &instance();

    QCoro::Task<std::shared_ptr<SqlDatabase>> db();

    // The folder the database file lives in (the application-data folder).
    static QString databaseFolder();
    static QString databaseFileName() { return QStringLiteral("default.sqlite"); }

    // Tests simulate a second start of the program in the same process.
    static void resetForTests();

private:
    struct Opened {
        std::shared_ptr<SqlDatabase> db;
        std::exception_ptr error;
    };
    QFuture<Opened> _openDatabase();

    static DatabaseService *_instance;
    // The opening runs on a pool of its own, so a reset can wait for exactly that job.
    QThreadPool _openPool;
    std::optional<QFuture<Opened>> _pending;
};
