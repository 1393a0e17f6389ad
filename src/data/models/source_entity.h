#pragma once

#include "data/sources/source_kind.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <limits>
#include <optional>

// One stored library source.
struct SourceEntity {
    // Marker of an identifier that the database has yet to assign.
    static constexpr qint64 autoIncrement = std::numeric_limits<qint64>::min();

    qint64 id = autoIncrement;
    QDateTime createdAt;
    QString name;
    // The legacy record's password, or the one read from the credential store.
    std::optional<QString> password;
    QString type;
    QString uri;
    std::optional<QString> username;
    // Set when the credential store could not be read for this source; whoever needs the
    // password fails with this text instead of silently going on without one.
    QString credentialError;

    // The type read into its kind.
    SourceKind kind() const { return sourceKindOf(type); }
    bool isBuiltin() const { return kind() == SourceKind::recent; }
    QString usernameOrEmpty() const { return username.value_or(QString()); }
    QString passwordOrEmpty() const { return password.value_or(QString()); }

    bool operator==(const SourceEntity &other) const = default;
};

Q_DECLARE_METATYPE(SourceEntity)
