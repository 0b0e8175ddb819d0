#pragma once

#include <QLoggingCategory>
#include <QString>

#include <exception>

namespace zelmor {

// The client's logging categories ("zelmor.<area>"); qDebug/qInfo/qWarning(logAuth) and so on.
// Secrets (tokens, ids, links, codes) are never passed in: log what happened and a failure's
// kind or code, or redacted() of a value when its presence matters.
Q_DECLARE_LOGGING_CATEGORY(logApp)
Q_DECLARE_LOGGING_CATEGORY(logAuth)
Q_DECLARE_LOGGING_CATEGORY(logApi)
Q_DECLARE_LOGGING_CATEGORY(logConfig)
Q_DECLARE_LOGGING_CATEGORY(logLinks)
Q_DECLARE_LOGGING_CATEGORY(logStorage)
Q_DECLARE_LOGGING_CATEGORY(logConnection)
Q_DECLARE_LOGGING_CATEGORY(logSubscriptions)
Q_DECLARE_LOGGING_CATEGORY(logServers)
// Lines of the desktop bridge and its engine, fetched from the bridge and written here.
Q_DECLARE_LOGGING_CATEGORY(logEngine)

// A secret as a log may show it: its length and nothing of its content.
QString redacted(const QString& secret);

// What a caught failure was, for a log line: its type and its code or kind, never the raw text
// of an unknown exception (which may quote what the service sent).
QString failureForLog(const std::exception_ptr& failure);

// Last line of defence before a line reaches the log file: removes what looks like a secret
// (share links, URL queries and fragments, bearer tokens, long opaque tokens, UUIDs) from text
// that a library or a careless message let through.
QString scrubSecrets(QString text);

}  // namespace zelmor
