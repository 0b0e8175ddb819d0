#pragma once

#include <QtQml/qqmlregistration.h>
#include <QQuickPaintedItem>
#include <QString>

class QPainter;

namespace zelmor {

// Draws a country's flag, stretched to the item and clipped to a circle (round) or a rounded
// rectangle; codes without a drawing show a globe on dark blue instead.
class FlagPainter : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
  Q_PROPERTY(bool round READ round WRITE setRound NOTIFY roundChanged)
  Q_PROPERTY(QString flag READ flag NOTIFY codeChanged)

 public:
  explicit FlagPainter(QQuickItem* parent = nullptr);

  const QString& code() const { return code_; }
  void setCode(const QString& code);
  bool round() const { return round_; }
  void setRound(bool round);
  // The upper-case code of the flag drawn, or empty when the globe is shown.
  QString flag() const { return drawnFlag(code_); }

  void paint(QPainter* painter) override;

  // The flag that a code shows: one of the nine drawn flags, or empty for the globe.
  static QString drawnFlag(const QString& code);
  // Paints `code` into `box`: the flag in its 60 x 40 design space scaled to the box, or the
  // globe. No clipping.
  static void paintFlag(QPainter& painter, const QString& code, const QRectF& box);

 signals:
  void codeChanged();
  void roundChanged();

 private:
  QString code_;
  bool round_ = true;
};

}  // namespace zelmor
