#pragma once

#include "data/models/source_entity.h"
#include "platform/credential_store.h"
#include "platform/sql_database.h"

#include <QList>

#include <QCoroTask>

#include <memory>
#include <optional>

// Data access for the stored library sources. Passwords go to the credential store, keyed
// by the source id; the database never holds a new password. A password given without a user
// name is not kept: nothing would ever send it.
class LibraryRepository {
public:
    LibraryRepository(std::shared_ptr<SqlDatabase> db, std::shared_ptr<CredentialStore> credentials);

    // Every source, oldest first, each with its password resolved (credential store entry,
    // else a legacy record's stored password).
    QCoro::Task<QList<SourceEntity>> getSources();
    QCoro::Task<SourceEntity> addSource(QString name, QString type, QString uri,
                                        std::optional<QString> username = std::nullopt,
                                        std::optional<QString> password = std::nullopt);
    QCoro::Task<void> updateSource(qint64 id, QString name, QString uri,
                                   std::optional<QString> username = std::nullopt,
                                   std::optional<QString> password = std::nullopt);
    QCoro::Task<void> deleteSource(qint64 id);
    QCoro::Task<void> ensureBuiltinSources();

    static QString credentialKey(qint64 id);
    const std::shared_ptr<SqlDatabase> &database() const { return _db; }

private:
    std::shared_ptr<SqlDatabase> _db;
    std::shared_ptr<CredentialStore> _credentials;
};
