#pragma once

#include "data/models/recent_entity.h"
#include "platform/sql_database.h"

#include <QList>

#include <QCoroTask>

#include <memory>
#include <optional>

// The recent-reading records in the program's database. A record is keyed by its bookKey:
// storing one with a key already stored replaces the old record. At most `limit` records are
// kept, the most recently opened ones.
class RecentRepository {
public:
    static constexpr int limit = 100;

    explicit RecentRepository(std::shared_ptr<SqlDatabase> db);

    // Stores the record (replacing the one with its key) and drops the oldest beyond the
    // limit; gives the record with its id.
    QCoro::Task<RecentEntity> put(RecentEntity record);
    // The records, the most recently opened first.
    QCoro::Task<QList<RecentEntity>> list();
    QCoro::Task<std::optional<RecentEntity>> find(QString bookKey);
    QCoro::Task<void> remove(QString bookKey);
    QCoro::Task<void> clear();

private:
    std::shared_ptr<SqlDatabase> _db;
};
