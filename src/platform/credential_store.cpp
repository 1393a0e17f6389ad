/*
 * Stores, reads and deletes secrets through QtKeychain jobs wrapped as coroutines. Each operation
 * builds its job with makeJob, waits for it in runJob, then reads the result from the job object.
 * A missing entry is a normal outcome for reading and removing, while other errors become an
 * AppError made by storeError.
 */
#include "platform/credential_store.h"

#include "utils/app_error.h"

#include <QCoroSignal>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <memory>

namespace {

// Deletion goes through the event loop because the coroutine resumes from the job's own finished
// signal, so the job may still be on the call stack.
struct JobDeleter {
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

template <class J>
std::unique_ptr<J, JobDeleter> makeJob(const QString &service, const QString &key)
{
    std::unique_ptr<J, JobDeleter> job(new J(service));
    // With auto-delete on, the job would schedule its own deletion as well; the unique_ptr must be
    // the one owner, so error() and textData() stay readable after finished.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// A job may finish inside start() (for example when there is no session bus), before anyone
// listens; start it from the event loop once the caller is already waiting.
QCoro::Task<void> runJob(QKeychain::Job *job)
{
    // The job is also the timer's context object, so a job destroyed before the event loop runs is
    // never started.
    QTimer::singleShot(0, job, [job] { job->start(); });
    co_await qCoro(job, &QKeychain::Job::finished);
}

AppError storeError(const QString &what, QKeychain::Job *job)
{
    return AppError(ErrorKind::credentialStore,
                    QStringLiteral("%1（凭据存储不可用或已锁定）: %2").arg(what, job->errorString()));
}

// Returning a reference lets the test setter replace the name. Stores copy it when constructed, so
// existing ones keep the old name.
QString &defaultServiceName()
{
    static QString name = QStringLiteral("Pelloro Zorvia");
    return name;
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service) : _service(std::move(service)) {}

QString KeychainCredentialStore::defaultService()
{
    return defaultServiceName();
}

void KeychainCredentialStore::setDefaultServiceForTests(const QString &service)
{
    defaultServiceName() = service;
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(_service, key);
    co_await runJob(job.get());
    // This test comes before the general one because EntryNotFound also differs from NoError and
    // would otherwise throw.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw storeError(QStringLiteral("无法读取密码"), job.get());
    co_return job->textData();
}

QCoro::Task<void> KeychainCredentialStore::write(QString key, QString secret)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(_service, key);
    job->setTextData(secret);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError)
        throw storeError(QStringLiteral("无法保存密码"), job.get());
}

QCoro::Task<void> KeychainCredentialStore::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(_service, key);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw storeError(QStringLiteral("无法删除密码"), job.get());
}
