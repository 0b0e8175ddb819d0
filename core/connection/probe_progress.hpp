#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace zelmor {

// How far the latency measurement of the selected account's servers has come, for every screen
// that shows it (the servers screen, smart connect): the enabled servers, how many of them have
// a measurement, and whether a measurement or its confirmation pass runs. Counted over the whole
// list, never a filtered one. The app graph keeps it current from the servers and the probes.
class ProbeProgressState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
  Q_PROPERTY(int measured READ measured NOTIFY changed)
  Q_PROPERTY(int total READ total NOTIFY changed)
  Q_PROPERTY(bool probing READ probing NOTIFY changed)
  Q_PROPERTY(bool confirming READ confirming NOTIFY changed)

 public:
  using QObject::QObject;

  int measured() const { return measured_; }
  int total() const { return total_; }
  bool probing() const { return probing_; }
  bool confirming() const { return confirming_; }

  void set(int measured, int total, bool probing, bool confirming);

 signals:
  void changed();

 private:
  int measured_ = 0;
  int total_ = 0;
  bool probing_ = false;
  bool confirming_ = false;
};

}  // namespace zelmor
