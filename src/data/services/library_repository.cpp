#include "data/services/library_repository.h"

#include "utils/app_error.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Stored as microseconds since the Unix epoch in UTC, read back as local time.
qint64 toMicros(const QDateTime &t)
{
    return t.toMSecsSinceEpoch() * 1000;
}

QDateTime fromMicros(qint64 us)
{
    return QDateTime::fromMSecsSinceEpoch(us / 1000).toLocalTime();
}

QVariant optionalText(const std::optional<QString> &v)
{
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<QString>());
}

std::optional<QString> readOptional(const QVariant &v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toString();
}

// A password belongs to a user name: a source without one never sends it (WebDAV sends no
// credentials, SMB signs in anonymously, password or not), so none is kept for it and none is
// ever read. That also keeps such a source away from the credential store, which a machine
// may not have.
bool signsIn(const std::optional<QString> &username)
{
    return username && !username->isEmpty();
}

void execOrThrow(QSqlQuery &q, const QString &what)
{
    if (!q.exec())
        throw AppError(ErrorKind::database, what + QStringLiteral(": ") + q.lastError().text());
}

qint64 insertSource(QSqlDatabase &db, const SourceEntity &s)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO SourceEntity (createdAt, isBuiltin, name, password, type, uri, username) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(toMicros(s.createdAt));
    q.addBindValue(s.isBuiltin());
    q.addBindValue(s.name);
    q.addBindValue(QVariant(QMetaType::fromType<QString>())); // never a new password
    q.addBindValue(s.type);
    q.addBindValue(s.uri);
    q.addBindValue(optionalText(s.username));
    execOrThrow(q, QStringLiteral("无法保存书库源"));
    return q.lastInsertId().toLongLong();
}

struct StoredSource {
    SourceEntity entity;
    std::optional<QString> legacyPassword;
};

QList<StoredSource> selectSources(QSqlDatabase &db, std::optional<qint64> id = std::nullopt)
{
    QSqlQuery q(db);
    QString sql = QStringLiteral("SELECT id, createdAt, name, password, type, uri, username FROM SourceEntity");
    if (id)
        sql += QStringLiteral(" WHERE id = ?");
    sql += QStringLiteral(" ORDER BY createdAt ASC, id ASC");
    q.prepare(sql);
    if (id)
        q.addBindValue(*id);
    execOrThrow(q, QStringLiteral("无法读取书库源"));
    QList<StoredSource> out;
    while (q.next()) {
        StoredSource s;
        s.entity.id = q.value(0).toLongLong();
        s.entity.createdAt = fromMicros(q.value(1).toLongLong());
        s.entity.name = q.value(2).toString();
        s.legacyPassword = readOptional(q.value(3));
        if (s.legacyPassword && s.legacyPassword->isEmpty())
            s.legacyPassword.reset();
        s.entity.type = q.value(4).toString();
        s.entity.uri = q.value(5).toString();
        s.entity.username = readOptional(q.value(6));
        out.append(s);
    }
    return out;
}

} // namespace

LibraryRepository::LibraryRepository(std::shared_ptr<SqlDatabase> db,
                                     std::shared_ptr<CredentialStore> credentials)
    : _db(std::move(db)), _credentials(std::move(credentials))
{
}

QString LibraryRepository::credentialKey(qint64 id)
{
    return QStringLiteral("source-%1").arg(id);
}

QCoro::Task<QList<SourceEntity>> LibraryRepository::getSources()
{
    const QList<StoredSource> stored = co_await _db->run([](QSqlDatabase &db) { return selectSources(db); });
    QList<SourceEntity> result;
    result.reserve(stored.size());
    for (const StoredSource &s : stored) {
        SourceEntity e = s.entity;
        e.password = s.legacyPassword;
        // Only sources that sign in can have a password; the others never touch the store,
        // so a machine without a credential store can still use its local folders.
        if (signsIn(e.username)) {
            try {
                if (auto secret = co_await _credentials->read(credentialKey(e.id)))
                    e.password = secret;
            } catch (const AppError &err) {
                if (!e.password)
                    e.credentialError = err.message();
            }
        }
        result.append(e);
    }
    co_return result;
}

QCoro::Task<SourceEntity> LibraryRepository::addSource(QString name, QString type, QString uri,
                                                       std::optional<QString> username,
                                                       std::optional<QString> password)
{
    SourceEntity e;
    e.createdAt = QDateTime::currentDateTime();
    e.name = name;
    e.type = type;
    e.uri = uri;
    e.username = username;
    auto insert = [e](QSqlDatabase &db) { return insertSource(db, e); };
    e.id = co_await _db->transaction(insert);
    if (signsIn(username) && password && !password->isEmpty()) {
        std::exception_ptr failure;
        try {
            co_await _credentials->write(credentialKey(e.id), *password);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A source whose password could not be kept is not kept either: the caller gets
            // the error and can try again, nothing half-stored remains.
            const qint64 id = e.id;
            co_await _db->transaction([id](QSqlDatabase &db) {
                QSqlQuery q(db);
                q.prepare(QStringLiteral("DELETE FROM SourceEntity WHERE id = ?"));
                q.addBindValue(id);
                execOrThrow(q, QStringLiteral("无法删除书库源"));
            });
            std::rethrow_exception(failure);
        }
        e.password = password;
    }
    co_return e;
}

QCoro::Task<void> LibraryRepository::updateSource(qint64 id, QString name, QString uri,
                                                  std::optional<QString> username,
                                                  std::optional<QString> password)
{
    const QList<StoredSource> found = co_await _db->run([id](QSqlDatabase &db) { return selectSources(db, id); });
    if (found.isEmpty())
        co_return;
    // The credential store first: if it fails, the record is left exactly as it was.
    if (signsIn(username) && password && !password->isEmpty()) {
        co_await _credentials->write(credentialKey(id), *password);
    } else {
        // Also clears an entry that an earlier version stored for a source without a user name.
        const bool signedIn = signsIn(found.first().entity.username);
        try {
            co_await _credentials->remove(credentialKey(id));
        } catch (const AppError &) {
            if (signedIn)
                throw;
        }
    }
    auto update = [id, name, uri, username](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("UPDATE SourceEntity SET name = ?, uri = ?, username = ?, password = NULL WHERE id = ?"));
        q.addBindValue(name);
        q.addBindValue(uri);
        q.addBindValue(optionalText(username));
        q.addBindValue(id);
        execOrThrow(q, QStringLiteral("无法更新书库源"));
    };
    co_await _db->transaction(update);
}

QCoro::Task<void> LibraryRepository::deleteSource(qint64 id)
{
    const QList<StoredSource> found = co_await _db->run([id](QSqlDatabase &db) { return selectSources(db, id); });
    if (found.isEmpty())
        co_return;
    // Entry first: a source is never deleted while its password would stay behind. A source
    // that cannot sign in (no user name) is still deletable without a credential store.
    const StoredSource &stored = found.first();
    try {
        co_await _credentials->remove(credentialKey(id));
    } catch (const AppError &) {
        if (signsIn(stored.entity.username))
            throw;
    }
    co_await _db->transaction([id](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("DELETE FROM SourceEntity WHERE id = ?"));
        q.addBindValue(id);
        execOrThrow(q, QStringLiteral("无法删除书库源"));
    });
}

QCoro::Task<void> LibraryRepository::ensureBuiltinSources()
{
    co_await _db->transaction([](QSqlDatabase &db) {
        struct Row {
            QString name, type, uri;
        };
        const Row rows[] = {
            {QStringLiteral("最近阅读"), sourceTypeName(SourceKind::recent), QStringLiteral("recent://")},
            {QStringLiteral("本地书库"), sourceTypeName(SourceKind::local), QStringLiteral("local://")},
            {QStringLiteral("WebDAV书库"), sourceTypeName(SourceKind::webdav), QStringLiteral("webdav://")},
        };
        for (const Row &row : rows) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT id FROM SourceEntity WHERE type = ? LIMIT 1"));
            q.addBindValue(row.type);
            execOrThrow(q, QStringLiteral("无法读取书库源"));
            if (q.next())
                continue;
            SourceEntity e;
            e.name = row.name;
            e.type = row.type;
            e.uri = row.uri;
            e.createdAt = QDateTime::currentDateTime();
            insertSource(db, e);
        }
    });
}
