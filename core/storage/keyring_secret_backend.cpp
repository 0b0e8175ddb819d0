#include "core/storage/keyring_secret_backend.hpp"

#include <qt6keychain/keychain.h>

#include <coroutine>
#include <memory>
#include <utility>

namespace zelmor {
namespace {

// Awaits a keychain job. The connection is made before the job starts, so a job that finishes
// at once is not missed. Awaited as a named object: GCC 12 mishandles braced temporaries in
// co_await.
struct JobDone {
  QKeychain::Job* job;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    QObject::connect(
        job, &QKeychain::Job::finished, job, [h](QKeychain::Job*) { h.resume(); },
        Qt::SingleShotConnection);
    job->start();
  }
  void await_resume() const noexcept {}
};

template <typename JobType>
std::unique_ptr<JobType> makeJob(const QString& service, const QString& key) {
  auto job = std::make_unique<JobType>(service);
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  job->setKey(key);
  return job;
}

// Deletion from the finished signal would pull the job out from under QtKeychain.
struct LaterDelete {
  void operator()(QObject* o) const { o->deleteLater(); }
};

template <typename JobType>
std::unique_ptr<JobType, LaterDelete> owned(std::unique_ptr<JobType> job) {
  return std::unique_ptr<JobType, LaterDelete>(job.release());
}

}  // namespace

KeyringSecretBackend::KeyringSecretBackend(QString service) : service_(std::move(service)) {}

QCoro::Task<std::optional<QByteArray>> KeyringSecretBackend::read(QString fullKey) {
  auto job = owned(makeJob<QKeychain::ReadPasswordJob>(service_, fullKey));
  JobDone done{job.get()};
  co_await done;
  if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
  if (job->error() != QKeychain::NoError) throw SecretStoreError("Secure store read failed");
  co_return job->binaryData();
}

QCoro::Task<> KeyringSecretBackend::write(QString fullKey, QByteArray value) {
  auto job = owned(makeJob<QKeychain::WritePasswordJob>(service_, fullKey));
  job->setBinaryData(value);
  JobDone done{job.get()};
  co_await done;
  if (job->error() != QKeychain::NoError) throw SecretStoreError("Secure store write failed");
}

QCoro::Task<> KeyringSecretBackend::remove(QString fullKey) {
  auto job = owned(makeJob<QKeychain::DeletePasswordJob>(service_, fullKey));
  JobDone done{job.get()};
  co_await done;
  if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
    throw SecretStoreError("Secure store delete failed");
  }
}

}  // namespace zelmor
