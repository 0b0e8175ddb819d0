#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include "core/diagnostics/log_file.hpp"

namespace zelmor {

// The client's diagnostics: while it exists, every Qt log message (the zelmor.* categories and
// Qt's own warnings) goes, with secrets scrubbed, to the rotating log file in `folder`, and on to
// the handler that was installed before. The settings page offers the folder to the user.
class Diagnostics : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by the app graph")
  Q_PROPERTY(QString logFolder READ logFolder CONSTANT)

 public:
  // Opens a folder in the system's file manager.
  using FolderOpener = std::function<bool(const QUrl&)>;

  Diagnostics(QString folder, FolderOpener opener, LogFile::Limits limits = {},
              QObject* parent = nullptr);
  ~Diagnostics() override;

  QString logFolder() const { return file_.folder(); }
  QString logFilePath() const { return file_.path(); }

  // "Open log folder": false when the system could not open it.
  Q_INVOKABLE bool openLogFolder();

  // What "Copy diagnostics" copies: versions, platform and the last connection errors, from
  // the source the app sets (nothing secret: see DiagnosticsFacts).
  using ReportSource = std::function<QString()>;
  void setReportSource(ReportSource source) { reportSource_ = std::move(source); }
  Q_INVOKABLE QString report() const;
  // Puts the report on the clipboard; false when there is no clipboard.
  Q_INVOKABLE bool copyReport() const;

 private:
  static void handleMessage(QtMsgType type, const QMessageLogContext& context,
                            const QString& message);

  LogFile file_;
  FolderOpener opener_;
  ReportSource reportSource_;
  QtMessageHandler previous_ = nullptr;
  Diagnostics* outer_ = nullptr;
};

}  // namespace zelmor
