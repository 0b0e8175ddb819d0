#pragma once

#include <QFile>
#include <QMutex>
#include <QString>

namespace zelmor {

// The client's log file in its own folder: appended line by line, readable and writable only by
// the user (the folder too), and rotated by size so it never grows past `maxBytes` times
// `keptFiles` ("zelmor.log", then "zelmor.log.1" ... as older parts). Safe to call from any
// thread.
class LogFile {
 public:
  struct Limits {
    qint64 maxBytes = 1024 * 1024;
    int keptFiles = 3;
  };

  explicit LogFile(QString folder, Limits limits);

  const QString& folder() const { return folder_; }
  QString path() const;
  // Writes `line` and a line feed; a line longer than the size cap is cut to it.
  void append(const QString& line);

 private:
  bool openLocked();
  void rotateLocked();
  QString partPath(int index) const;

  QString folder_;
  Limits limits_;
  QMutex mutex_;
  QFile file_;
  bool failed_ = false;
};

}  // namespace zelmor
