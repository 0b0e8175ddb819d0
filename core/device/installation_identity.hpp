#pragma once

#include <QString>

#include <memory>

#include "core/async/shared_load.hpp"
#include "core/storage/secret_store.hpp"

namespace zelmor {

// The random id that tells the service which installation a session belongs to. Created once per
// installation and secure-store namespace; never rotated (signing out keeps it).
class InstallationIdentity {
 public:
  explicit InstallationIdentity(std::shared_ptr<SecretStore> store);

  // All callers share one lookup; a failed lookup is forgotten so the next call tries again.
  QCoro::Task<QString> getOrCreate();

  static bool isWellFormed(const QString& id);
  static constexpr const char* kKey = "installation_id";

 private:
  static QCoro::Task<QString> lookup(std::shared_ptr<SecretStore> store);

  std::shared_ptr<SecretStore> store_;
  SharedLoad<QString> load_;
};

}  // namespace zelmor
