#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

// Where source passwords live: the platform's credential store, never the database.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // None when there is no entry; throws AppError("CredentialStoreException") when the
    // store is unavailable or locked.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString secret) = 0;
    // Removing an entry that does not exist is not an error.
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// The Secret Service (through QtKeychain); no insecure fallback.
class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service = defaultService());
    // "Pelloro Zorvia", the name the stored passwords are filed under.
    static QString defaultService();
    // Test processes share one keyring and number their sources alike: each files its
    // passwords under a name of its own.
    static void setDefaultServiceForTests(const QString &service);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString secret) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString _service;
};
