/*
 * Opens one SQLite database on a worker executor of its own, creates the schema there and removes
 * the connection again on destruction. Both open() and the destructor block their caller while a
 * job runs on that executor, and jobs find the connection by its registered name. A failure inside
 * the opening job travels back as text and is thrown on the calling thread. The transaction
 * helpers turn a failed begin or commit into an AppError for the header's transaction().
 */
#include "platform/sql_database.h"

#include "utils/app_error.h"

#include <QAtomicInt>
#include <QSqlError>
#include <QSqlQuery>

static AppError sqlError(const QString &what, const QSqlError &e)
{
    return AppError(ErrorKind::database, what + QStringLiteral(": ") + e.text());
}

static void exec(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw sqlError(QStringLiteral("无法初始化数据库"), q.lastError());
}

std::shared_ptr<SqlDatabase> SqlDatabase::open(const QString &filePath)
{
    // Qt registers connections process-wide by name, so databases open at the same time need
    // different ones: the first gets "zorvia-0", the next "zorvia-1".
    static QAtomicInt counter;
    std::shared_ptr<SqlDatabase> self(new SqlDatabase);
    self->_filePath = filePath;
    self->_connectionName = QStringLiteral("zorvia-%1").arg(counter.fetchAndAddRelaxed(1));
    self->_executor = std::make_unique<SerialExecutor>(QStringLiteral("database"));
    const QString name = self->_connectionName;
    const QString error = self->_executor->runBlocking([name, filePath]() -> QString {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(filePath);
        if (!db.open())
            return QStringLiteral("无法打开数据库 %1: %2").arg(filePath, db.lastError().text());
        try {
            exec(db, QStringLiteral("PRAGMA journal_mode=WAL"));
            // SQLite keeps this setting per connection, so it is repeated on each open, while the
            // WAL mode stays in the file.
            exec(db, QStringLiteral("PRAGMA foreign_keys=ON"));
            // Collections are registered in this order: sources first, then recents.
            exec(db, QStringLiteral(
                         "CREATE TABLE IF NOT EXISTS SourceEntity ("
                         " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                         " createdAt INTEGER NOT NULL,"
                         " isBuiltin INTEGER NOT NULL,"
                         " name TEXT,"
                         " password TEXT,"
                         " type TEXT,"
                         " uri TEXT,"
                         " username TEXT)"));
            exec(db, QStringLiteral("CREATE INDEX IF NOT EXISTS SourceEntity_createdAt "
                                    "ON SourceEntity(createdAt)"));
            // A table already in the file is left as it is, so a column added to this text would
            // not reach existing databases.
            exec(db, QStringLiteral(
                         "CREATE TABLE IF NOT EXISTS RecentEntity ("
                         " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                         " bookKey TEXT NOT NULL,"
                         " coverPath TEXT,"
                         " extra TEXT,"
                         " lastOpenedAt INTEGER NOT NULL,"
                         " lastPage INTEGER,"
                         " lastPositionMs INTEGER,"
                         " path TEXT,"
                         " title TEXT)"));
            // Case-sensitive: SQLite compares TEXT with BINARY collation by default.
            exec(db, QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS RecentEntity_bookKey "
                                    "ON RecentEntity(bookKey)"));
            exec(db, QStringLiteral("CREATE INDEX IF NOT EXISTS RecentEntity_lastOpenedAt "
                                    "ON RecentEntity(lastOpenedAt)"));
        } catch (const AppError &e) {
            return e.message();
        }
        return QString();
    });
    // An empty string means success. Throwing drops the last reference, so the destructor removes
    // the connection on the worker.
    if (!error.isEmpty())
        throw AppError(ErrorKind::database, error);
    return self;
}

SqlDatabase::~SqlDatabase()
{
    if (!_executor)
        return;
    const QString name = _connectionName;
    _executor->runBlocking([name] {
        {
            // The handle must be gone before removeDatabase, which otherwise finds the connection
            // still in use; hence the inner block.
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    });
}

void SqlDatabase::beginTransaction(QSqlDatabase &db)
{
    if (!db.transaction())
        throw sqlError(QStringLiteral("无法开始事务"), db.lastError());
}

void SqlDatabase::commitTransaction(QSqlDatabase &db)
{
    // transaction() calls this inside its try block, so a failed commit is followed by a rollback.
    if (!db.commit())
        throw sqlError(QStringLiteral("无法提交事务"), db.lastError());
}
