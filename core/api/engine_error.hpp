#pragma once

#include <QString>
#include <stdexcept>

namespace zelmor {

// A failure reported by the VPN engine or the native host's launch, carrying its code text
// ("TUN_START_FAILED", "DESKTOP_HELPER_STOPPED"). The code is the message.
class EngineError : public std::runtime_error {
 public:
  explicit EngineError(const QString& code) : std::runtime_error(code.toStdString()), code_(code) {}
  const QString& code() const { return code_; }

 private:
  QString code_;
};

}  // namespace zelmor
