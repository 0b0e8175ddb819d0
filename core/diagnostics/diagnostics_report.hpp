#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <exception>

namespace zelmor {

// The last few connection failures, for the diagnostics report: when and what (a code or a
// failure's kind, never its raw text).
class RecentErrors : public QObject {
  Q_OBJECT

 public:
  static constexpr int kKept = 5;

  struct Entry {
    QDateTime at;  // UTC
    QString what;
  };

  using QObject::QObject;

  // Records a coded failure; the same text again right after the last one is kept once.
  void record(const QString& what, const QDateTime& at);
  // Records a caught failure by its type and code (failureForLog).
  void record(const std::exception_ptr& failure, const QDateTime& at);
  const QList<Entry>& entries() const { return entries_; }

 private:
  QList<Entry> entries_;
};

// What the diagnostics report says. Nothing here identifies the user or a server: no tokens,
// ids, links, addresses or account names.
struct DiagnosticsFacts {
  QString appVersion;
  int versionCode = 0;
  QString platform;  // the platform word the service knows ("windows")
  QString system;    // the operating system's name and version
  QString kernel;    // its kernel type and version
  QString cpu;       // the processor architecture
  QString qtVersion;
  QString environment;  // the build's environment name
  QString language;     // the interface language
  bool signedIn = false;
  QString connectionPhase;
  QList<RecentErrors::Entry> recentErrors;
};

// The text of "Copy diagnostics": one fact a line, for a support chat.
QString diagnosticsReport(const DiagnosticsFacts& facts);

}  // namespace zelmor
