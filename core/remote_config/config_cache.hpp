#pragma once

#include <QString>
#include <optional>

namespace zelmor {

// Where the last accepted configuration is kept between runs.
class ConfigCache {
 public:
  virtual ~ConfigCache() = default;
  virtual std::optional<QString> read() = 0;
  virtual bool write(const QString& text) = 0;
};

}  // namespace zelmor
