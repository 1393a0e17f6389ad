/*
 * Stores, lists, finds and deletes recent-reading rows, each operation being a lambda handed to
 * the shared database object and awaited. Writes go through its transaction call and reads through
 * its run call. Values are bound as parameters, and a failed statement becomes an AppError of the
 * database kind that leaves the lambda. Both reading methods select the same column list and turn
 * rows into records through one helper, so the two must change together.
 */
#include "data/services/recent_repository.h"

#include "utils/app_error.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// readRow picks values by position in this list, id at 0 to title at 8, so a column added or moved
// here shifts the indexes there.
const QString kColumns = QStringLiteral("id, bookKey, coverPath, extra, lastOpenedAt, lastPage, lastPositionMs, path, title");

void execOrThrow(QSqlQuery &q, const QString &what)
{
    if (!q.exec())
        throw AppError(ErrorKind::database, what + QStringLiteral(": ") + q.lastError().text());
}

QVariant optionalText(const std::optional<QString> &v)
{
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<QString>());
}

// An absent number is bound as a typed null, which readRow turns back into an unset field; a
// stored 0 stays distinct from no value.
QVariant optionalNumber(const std::optional<qint64> &v)
{
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<qlonglong>());
}

RecentEntity readRow(const QSqlQuery &q)
{
    RecentEntity r;
    r.id = q.value(0).toLongLong();
    r.bookKey = q.value(1).toString();
    if (!q.value(2).isNull())
        r.coverPath = q.value(2).toString();
    if (!q.value(3).isNull())
        r.extra = q.value(3).toString();
    // Microseconds since the epoch in UTC, read back as local time (as the sources' times).
    r.lastOpenedAt = QDateTime::fromMSecsSinceEpoch(q.value(4).toLongLong() / 1000).toLocalTime();
    if (!q.value(5).isNull())
        r.lastPage = q.value(5).toLongLong();
    if (!q.value(6).isNull())
        r.lastPositionMs = q.value(6).toLongLong();
    r.path = q.value(7).toString();
    r.title = q.value(8).toString();
    return r;
}

} // namespace

RecentRepository::RecentRepository(std::shared_ptr<SqlDatabase> db) : _db(std::move(db)) {}

QCoro::Task<RecentEntity> RecentRepository::put(RecentEntity record)
{
    // The time decides both the sort order and what the trim removes, so a record without a valid
    // one counts as opened now.
    if (!record.lastOpenedAt.isValid())
        record.lastOpenedAt = QDateTime::currentDateTime();
    auto store = [record](QSqlDatabase &db) {
        QSqlQuery q(db);
        // The conflict clause relies on a unique constraint on bookKey. An existing row keeps its
        // id while its other columns are overwritten, also with null where the new record has no
        // value.
        q.prepare(QStringLiteral(
            "INSERT INTO RecentEntity (bookKey, coverPath, extra, lastOpenedAt, lastPage, lastPositionMs, path, title) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(bookKey) DO UPDATE SET coverPath = excluded.coverPath, extra = excluded.extra, "
            "lastOpenedAt = excluded.lastOpenedAt, lastPage = excluded.lastPage, "
            "lastPositionMs = excluded.lastPositionMs, path = excluded.path, title = excluded.title"));
        q.addBindValue(record.bookKey);
        q.addBindValue(optionalText(record.coverPath));
        q.addBindValue(optionalText(record.extra));
        // Milliseconds become microseconds: 1500 ms is stored as 1500000, and readRow divides by
        // 1000 to get 1500 back.
        q.addBindValue(record.lastOpenedAt.toMSecsSinceEpoch() * 1000);
        q.addBindValue(optionalNumber(record.lastPage));
        q.addBindValue(optionalNumber(record.lastPositionMs));
        q.addBindValue(record.path);
        q.addBindValue(record.title);
        execOrThrow(q, QStringLiteral("无法保存最近阅读"));
        // The id is looked up by key because an upsert that updates a row inserts nothing, so the
        // last insert id would not name it.
        QSqlQuery id(db);
        id.prepare(QStringLiteral("SELECT id FROM RecentEntity WHERE bookKey = ?"));
        id.addBindValue(record.bookKey);
        execOrThrow(id, QStringLiteral("无法读取最近阅读"));
        const qint64 stored = id.next() ? id.value(0).toLongLong() : RecentEntity::autoIncrement;
        // With 101 rows, the one opened longest ago goes; on equal times the lower id goes first.
        // A record put with an old time can itself be the one removed.
        QSqlQuery trim(db);
        trim.prepare(QStringLiteral("DELETE FROM RecentEntity WHERE id NOT IN "
                                    "(SELECT id FROM RecentEntity ORDER BY lastOpenedAt DESC, id DESC LIMIT ?)"));
        trim.addBindValue(limit);
        execOrThrow(trim, QStringLiteral("无法整理最近阅读"));
        return stored;
    };
    record.id = co_await _db->transaction(store);
    co_return record;
}

QCoro::Task<QList<RecentEntity>> RecentRepository::list()
{
    auto read = [](QSqlDatabase &db) {
        QSqlQuery q(db);
        // Same order as the trim in put, so the rows listed are the ones it keeps.
        q.prepare(QStringLiteral("SELECT ") + kColumns
                  + QStringLiteral(" FROM RecentEntity ORDER BY lastOpenedAt DESC, id DESC LIMIT ?"));
        q.addBindValue(limit);
        execOrThrow(q, QStringLiteral("无法读取最近阅读"));
        QList<RecentEntity> out;
        while (q.next())
            out.append(readRow(q));
        return out;
    };
    co_return co_await _db->run(read);
}

QCoro::Task<std::optional<RecentEntity>> RecentRepository::find(QString bookKey)
{
    // The return type is spelled out because the two returns, nullopt and a record, would deduce
    // different types.
    auto read = [bookKey](QSqlDatabase &db) -> std::optional<RecentEntity> {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM RecentEntity WHERE bookKey = ?"));
        q.addBindValue(bookKey);
        execOrThrow(q, QStringLiteral("无法读取最近阅读"));
        if (!q.next())
            return std::nullopt;
        return readRow(q);
    };
    co_return co_await _db->run(read);
}

QCoro::Task<void> RecentRepository::remove(QString bookKey)
{
    // A key that is not stored matches no row, and the call still succeeds.
    auto erase = [bookKey](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("DELETE FROM RecentEntity WHERE bookKey = ?"));
        q.addBindValue(bookKey);
        execOrThrow(q, QStringLiteral("无法删除最近阅读"));
    };
    co_await _db->transaction(erase);
}

QCoro::Task<void> RecentRepository::clear()
{
    auto erase = [](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("DELETE FROM RecentEntity"));
        execOrThrow(q, QStringLiteral("无法清空最近阅读"));
    };
    co_await _db->transaction(erase);
}
