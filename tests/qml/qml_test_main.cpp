/*
 * Runs the QML test files under Qt Quick Test. QUICK_TEST_MAIN_WITH_SETUP creates one Setup object
 * for the run, and Setup prepares each new QML engine. It gives the engine a fresh app graph over
 * stores in one shared temporary directory, installs the graph into the engine, and attaches
 * toolkit translations driven by the graph's locale controller. It also exposes a QrFixture of
 * prepared files as the context property QrFixture. The fixture files are written once, into the
 * same directory, and every later engine reuses them.
 */
#include <QtQuickTest/quicktest.h>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

#include "app/bootstrap/app_graph.hpp"
#include "app/localization/toolkit_translations.hpp"
#include "qr_test_images.hpp"
#include "test_platform.hpp"

// Links in the module's static QML plugin so the engine can resolve its imports without loading a
// plugin from disk.
Q_IMPORT_QML_PLUGIN(ZelmorPlugin)

// Files the screens' QR import reads in place of the file picker (QML: QrFixture.<name>).
class QrFixture : public QObject {
  Q_OBJECT
  Q_PROPERTY(QUrl shareLinkImage MEMBER shareLinkImage CONSTANT)
  Q_PROPERTY(QUrl notImage MEMBER notImage CONSTANT)
  Q_PROPERTY(QUrl blankImage MEMBER blankImage CONSTANT)
  Q_PROPERTY(QUrl hugeFile MEMBER hugeFile CONSTANT)

 public:
  explicit QrFixture(const QString& dir) {
    // Creates or truncates dir/name, writes the bytes and returns a file URL that QML can use.
    // When size is positive, the file is resized to that length. For hugeFile, 4 bytes are written
    // and the file then grows to 20 * 1024 * 1024 + 1 = 20971521 bytes.
    const auto write = [&](const QString& name, const QByteArray& bytes, qint64 size = -1) {
      QFile file(dir + u'/' + name);
      file.open(QIODevice::WriteOnly);
      file.write(bytes);
      // The default of -1 keeps the written length.
      if (size > 0) file.resize(size);
      return QUrl::fromLocalFile(file.fileName());
    };
    const QString link = QStringLiteral(
        "vless://0a1b2c3d-1111-2222-3333-444455556666@203.0.113.7:443?security=reality&sni=a.test"
        "&pbk=AbCdEf&type=tcp#DE%201");
    shareLinkImage = write(QStringLiteral("code.png"),
                           zelmor::test::encoded(zelmor::test::qrPicture(link, 600), "png"));
    // Text bytes under a .png name, so the import has to fail on decoding rather than on the
    // extension.
    notImage = write(QStringLiteral("notes.png"), QByteArray("not a picture at all"));
    // A valid 400x400 picture, all white, that holds no code at all.
    QImage blank(400, 400, QImage::Format_RGB32);
    blank.fill(Qt::white);
    blankImage = write(QStringLiteral("blank.png"), zelmor::test::encoded(blank, "png"));
    // One byte over the limit, written sparsely.
    hugeFile = write(QStringLiteral("huge.png"), QByteArray("\x89PNG"), 20 * 1024 * 1024 + 1);
  }

  QUrl shareLinkImage, notImage, blankImage, hugeFile;
};

// Each test file gets an engine with its own app graph over stores in a temporary directory.
class Setup : public QObject {
  Q_OBJECT

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    // The translations refer to the current graph's locale controller, so they are dropped before
    // that graph is replaced at the next assignment.
    translations_.reset();
    // Qt 6.4 does not search the resource root where the module's QML files live by default.
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Every engine gets a new graph, but each one is built over the same dir_ path, so data in the
    // stores carries over from one test file to the next.
    graph_ = std::make_unique<zelmor::AppGraph>(zelmor::testEnvironment(),
                                                zelmor::testPlatform(dir_.path()));
    graph_->install(*engine);
    translations_ =
        std::make_unique<zelmor::ToolkitTranslations>(*graph_->localeController(), engine);
    // Built only for the first engine; later engines are handed the same object.
    if (!qrFixture_) qrFixture_ = std::make_unique<QrFixture>(dir_.path());
    engine->rootContext()->setContextProperty(QStringLiteral("QrFixture"), qrFixture_.get());
  }
  // Translations go first because they hold a reference into the graph.
  void cleanupTestCase() {
    translations_.reset();
    graph_.reset();
  }

 private:
  // Created once per run; QTemporaryDir deletes the directory and its files when Setup is
  // destroyed.
  QTemporaryDir dir_;
  std::unique_ptr<zelmor::AppGraph> graph_;
  std::unique_ptr<zelmor::ToolkitTranslations> translations_;
  std::unique_ptr<QrFixture> qrFixture_;
};

QUICK_TEST_MAIN_WITH_SETUP(zelmor_qml, Setup)

#include "qml_test_main.moc"
