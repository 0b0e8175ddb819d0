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

 private:
  static void handleMessage(QtMsgType type, const QMessageLogContext& context,
                            const QString& message);

  LogFile file_;
  FolderOpener opener_;
  QtMessageHandler previous_ = nullptr;
  Diagnostics* outer_ = nullptr;
};

}  // namespace zelmor
