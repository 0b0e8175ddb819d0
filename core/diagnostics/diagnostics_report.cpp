/*
 * Keeps the last connection failures and formats the plain-text diagnostics report.
 */
#include "core/diagnostics/diagnostics_report.hpp"

#include <QStringList>

#include "core/diagnostics/log.hpp"

namespace zelmor {

void RecentErrors::record(const QString& what, const QDateTime& at) {
  // The scrub is the last line of defence: callers pass codes already.
  const QString text = scrubSecrets(what);
  // Only a repeat of the newest entry is merged, by moving its time; an older equal text is
  // appended again.
  if (!entries_.isEmpty() && entries_.back().what == text) {
    entries_.back().at = at;
    return;
  }
  // With kKept at 5, a sixth distinct entry drops the oldest one.
  entries_.append({at.toUTC(), text});
  while (entries_.size() > kKept) entries_.removeFirst();
}

void RecentErrors::record(const std::exception_ptr& failure, const QDateTime& at) {
  // A null failure records nothing.
  if (failure) record(failureForLog(failure), at);
}

// One fact per line, with error entries indented two spaces beneath their heading, and the text
// ends in a newline.
QString diagnosticsReport(const DiagnosticsFacts& facts) {
  QStringList lines;
  lines << QStringLiteral("Zelmor %1 (%2)").arg(facts.appVersion).arg(facts.versionCode);
  lines << QStringLiteral("Platform: %1").arg(facts.platform);
  lines << QStringLiteral("System: %1 (%2, %3)").arg(facts.system, facts.kernel, facts.cpu);
  lines << QStringLiteral("Qt: %1").arg(facts.qtVersion);
  lines << QStringLiteral("Environment: %1").arg(facts.environment);
  lines << QStringLiteral("Language: %1").arg(facts.language);
  lines << QStringLiteral("Signed in: %1")
               .arg(facts.signedIn ? QStringLiteral("yes") : QStringLiteral("no"));
  lines << QStringLiteral("Connection: %1").arg(facts.connectionPhase);
  if (facts.recentErrors.isEmpty()) {
    lines << QStringLiteral("Recent connection errors: none");
  } else {
    lines << QStringLiteral("Recent connection errors:");
    for (const RecentErrors::Entry& entry : facts.recentErrors) {
      // Times are printed in ISO form to the second.
      lines << QStringLiteral("  %1 %2").arg(entry.at.toString(Qt::ISODate), entry.what);
    }
  }
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace zelmor
