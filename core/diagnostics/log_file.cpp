#include "core/diagnostics/log_file.hpp"

#include "core/storage/owner_only.hpp"

#include <QDir>
#include <QMutexLocker>

#include <utility>

namespace zelmor {

LogFile::LogFile(QString folder, Limits limits) : folder_(std::move(folder)), limits_(limits) {}

QString LogFile::path() const {
  return partPath(0);
}

QString LogFile::partPath(int index) const {
  const QString base = folder_ + QStringLiteral("/zelmor.log");
  return index == 0 ? base : base + QLatin1Char('.') + QString::number(index);
}

// On Windows the permissions below only set the read-only flag; there the folder lies in the
// user's own profile, whose access list already admits only the user and the system.
bool LogFile::openLocked() {
  if (file_.isOpen()) return true;
  if (failed_) return false;
  if (!QDir().mkpath(folder_)) {
    failed_ = true;
    return false;
  }
  QFile::setPermissions(folder_, kOwnerOnlyFolder);
  file_.setFileName(path());
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
    failed_ = true;
    return false;
  }
  file_.setPermissions(kOwnerOnlyFile);
  return true;
}

void LogFile::rotateLocked() {
  file_.close();
  QFile::remove(partPath(limits_.keptFiles - 1));
  for (int index = limits_.keptFiles - 2; index >= 0; --index) {
    if (QFile::exists(partPath(index))) QFile::rename(partPath(index), partPath(index + 1));
  }
}

void LogFile::append(const QString& line) {
  QByteArray bytes = line.toUtf8();
  bytes.truncate(qsizetype(limits_.maxBytes - 1));
  bytes.append('\n');
  QMutexLocker lock(&mutex_);
  if (!openLocked()) return;
  if (file_.size() + bytes.size() > limits_.maxBytes) {
    rotateLocked();
    if (!openLocked()) return;
  }
  file_.write(bytes);
  file_.flush();
}

}  // namespace zelmor
