#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include "core/actions/url_scheme_registration.hpp"

namespace zelmor {

namespace {

constexpr char kDesktopFile[] = "zelmor-client.desktop";
constexpr char kMimeType[] = "x-scheme-handler/zelmor";

// A program path as one quoted argument of an Exec key: inside double quotes the characters
// '"', '`', '$' and '\' are escaped with a backslash, and '%' is written as "%%" because the
// key gives '%' its own meaning.
std::string quoteExecArgument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace

std::string urlSchemeDesktopEntry(const std::filesystem::path& executable) {
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zelmor\n"
      "NoDisplay=true\n";
  // The desktop entry format escapes "\\" once more in string values.
  std::string exec;
  for (char c : quoteExecArgument(executable.string())) {
    exec += c;
    if (c == '\\') exec += '\\';
  }
  // Appended piece by piece: GCC 12 misreads the temporaries of a chain of "+" (-Warray-bounds).
  for (const std::string_view piece :
       {std::string_view("Exec="), std::string_view(exec), std::string_view(" %u\nMimeType="),
        std::string_view(kMimeType), std::string_view(";\n")}) {
    entry += piece;
  }
  return entry;
}

bool registerUrlScheme(const std::filesystem::path& executable) {
  // Paths with line breaks cannot be written into a desktop entry safely.
  const std::string path = executable.string();
  if (path.empty() || path.find_first_of("\r\n") != std::string::npos) return false;
  const QString directory = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
  if (directory.isEmpty() || !QDir().mkpath(directory)) return false;
  const QString filePath = QDir(directory).filePath(QString::fromLatin1(kDesktopFile));
  const QByteArray entry = QByteArray::fromStdString(urlSchemeDesktopEntry(executable));
  {
    // Registered already for this program: nothing to write and no helper to run at start.
    QFile existing(filePath);
    if (existing.open(QIODevice::ReadOnly) && existing.read(entry.size() + 1) == entry) return true;
  }
  QSaveFile file(filePath);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(entry);
  if (!file.commit()) return false;
  // Fixed arguments only; no shell is involved.
  QProcess xdgMime;
  xdgMime.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("default"), QString::fromLatin1(kDesktopFile),
                 QString::fromLatin1(kMimeType)});
  return xdgMime.waitForFinished(5000) && xdgMime.exitStatus() == QProcess::NormalExit &&
         xdgMime.exitCode() == 0;
}

}  // namespace zelmor
