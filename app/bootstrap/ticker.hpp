#pragma once

#include <QTimer>

#include <chrono>
#include <functional>

namespace zelmor {

// A periodic timer behind a seam, so that tests drive the ticks themselves.
class Ticker {
 public:
  virtual ~Ticker() = default;
  virtual void start(std::chrono::milliseconds interval, std::function<void()> onTick) = 0;
  virtual void stop() = 0;
};

class QtTicker final : public Ticker {
 public:
  void start(std::chrono::milliseconds interval, std::function<void()> onTick) override {
    QObject::disconnect(&timer_, nullptr, nullptr, nullptr);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(onTick));
    timer_.start(interval);
  }
  void stop() override { timer_.stop(); }

 private:
  QTimer timer_;
};

}  // namespace zelmor
