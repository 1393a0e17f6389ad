/*
 * Opens the SQLite database on a worker thread and shares that one opening with all callers of
 * db(). The first call stores the running future in _pending; later calls await the same future,
 * so a failed opening is remembered too and thrown again at each call.
 */
#include "data/services/database_service.h"

#include "utils/app_error.h"

#include <QCoroFuture>
#include <QDir>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

DatabaseService *DatabaseService::_instance = nullptr;

DatabaseService &DatabaseService::instance()
{
    if (!_instance)
        _instance = new DatabaseService;
    return *_instance;
}

void DatabaseService::resetForTests()
{
    if (_instance && _instance->_pending)
        _instance->_pending->waitForFinished();
    delete _instance;
    _instance = nullptr;
}

QString DatabaseService::databaseFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QFuture<DatabaseService::Opened> DatabaseService::_openDatabase()
{
    const QString folder = databaseFolder();
    // The failure travels inside Opened because QtConcurrent would replace an exception not
    // derived from QException with QUnhandledException, losing the AppError.
    return QtConcurrent::run([folder]() -> Opened {
        try {
            if (folder.isEmpty())
                throw AppError(ErrorKind::database,
                               QStringLiteral("找不到应用数据文件夹"));
            if (!QDir().mkpath(folder))
                throw AppError(ErrorKind::database,
                               QStringLiteral("无法创建应用数据文件夹 %1").arg(folder));
            return {SqlDatabase::open(QDir(folder).filePath(databaseFileName())), nullptr};
        } catch (...) {
            return {nullptr, std::current_exception()};
        }
    });
}

QCoro::Task<std::shared_ptr<SqlDatabase>> DatabaseService::db()
{
    if (!_pending)
        _pending = _openDatabase();
    // A local copy of the future keeps the result reachable from this coroutine while it is
    // suspended.
    QFuture<Opened> pending = *_pending;
    Opened opened = co_await pending;
    if (opened.error)
        std::rethrow_exception(opened.error);
    co_return opened.db;
}
