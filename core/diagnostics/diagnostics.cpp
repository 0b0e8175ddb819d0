#include "core/diagnostics/diagnostics.hpp"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>

#include <utility>

#include "core/diagnostics/log.hpp"

namespace zelmor {
namespace {

// The installed diagnostics; the message handler is process-wide, so the most recent one logs
// and hands over to the one before when it goes.
QMutex activeMutex;
Diagnostics* active = nullptr;

const char* levelName(QtMsgType type) {
  switch (type) {
    case QtDebugMsg:
      return "debug";
    case QtInfoMsg:
      return "info";
    case QtWarningMsg:
      return "warning";
    case QtCriticalMsg:
      return "critical";
    case QtFatalMsg:
      return "fatal";
  }
  return "?";
}

}  // namespace

Diagnostics::Diagnostics(QString folder, FolderOpener opener, LogFile::Limits limits,
                         QObject* parent)
    : QObject(parent), file_(std::move(folder), limits), opener_(std::move(opener)) {
  QMutexLocker lock(&activeMutex);
  outer_ = active;
  active = this;
  previous_ = qInstallMessageHandler(&Diagnostics::handleMessage);
  // Nested diagnostics (tests build several graphs) pass on to what was there before all.
  if (previous_ == &Diagnostics::handleMessage && outer_ != nullptr) previous_ = outer_->previous_;
}

Diagnostics::~Diagnostics() {
  QMutexLocker lock(&activeMutex);
  qInstallMessageHandler(previous_);
  active = outer_;
}

bool Diagnostics::openLogFolder() {
  QDir().mkpath(logFolder());
  const bool opened = opener_ && opener_(QUrl::fromLocalFile(logFolder()));
  if (!opened) qCWarning(logApp) << "The log folder could not be opened";
  return opened;
}

QString Diagnostics::report() const {
  return reportSource_ ? reportSource_() : QString();
}

bool Diagnostics::copyReport() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  clipboard->setText(report());
  qCInfo(logApp) << "Diagnostics copied to the clipboard";
  return true;
}

void Diagnostics::handleMessage(QtMsgType type, const QMessageLogContext& context,
                                const QString& message) {
  // A message raised while one is being written (by the file operations themselves) is dropped
  // rather than deadlock on the lock below.
  static thread_local bool writing = false;
  if (writing) return;
  writing = true;
  const QString scrubbed = scrubSecrets(message);
  QtMessageHandler previous = nullptr;
  {
    QMutexLocker lock(&activeMutex);
    if (active != nullptr) {
      active->file_.append(QStringLiteral("%1 %2 %3: %4")
                               .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                                    QLatin1String(levelName(type)),
                                    QLatin1String(context.category ? context.category : "default"),
                                    scrubbed));
      previous = active->previous_;
    }
  }
  if (previous != nullptr) previous(type, context, scrubbed);
  writing = false;
}

}  // namespace zelmor
