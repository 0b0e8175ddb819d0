#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

#include <qcoro/qcorotask.h>

namespace zelmor {

// The native host channel the app relies on for connections and probes. Its two methods:
// "launch" starts zelmor-desktop-bridge in serve mode with the rights a tunnel needs, and
// "helperPath" names the bridge executable.
inline constexpr const char* kDesktopHostChannel = "com.halzelmor.client/desktop.v1";

class DesktopHost {
 public:
  virtual ~DesktopHost() = default;

  // "launch": starts `--serve <bootstrapPath>` and completes once the process is started; the
  // process runs on independently. Fails with EngineError (its code reaches the snapshot).
  virtual QCoro::Task<> launch(QString bootstrapPath) = 0;
  // "helperPath": the absolute path of the bridge executable, or none when it is not installed.
  virtual std::optional<QString> helperPath() const = 0;
};

// The host of this app: the bridge is the executable installed beside the client (never looked
// up through the working directory or PATH). On Windows it is started elevated; on Linux it
// runs directly when it may create tunnels (root, or file capabilities on the bridge), else
// through pkexec and the polkit action installed with the app.
class SystemDesktopHost final : public DesktopHost {
 public:
  // `bridge` overrides the executable (tests); by default the one beside the running client.
  explicit SystemDesktopHost(std::optional<std::filesystem::path> bridge = std::nullopt);

  QCoro::Task<> launch(QString bootstrapPath) override;
  std::optional<QString> helperPath() const override;

  // The process id of the last bridge started, 0 before any (tests and logs).
  std::int64_t lastLaunchedPid() const { return lastPid_; }

 private:
  std::optional<std::filesystem::path> bridge_;
  std::int64_t lastPid_ = 0;
};

}  // namespace zelmor
