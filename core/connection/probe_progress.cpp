/*
 * Stores the probe-progress counters for QML; set emits changed only when at least one of the four
 * values differs.
 */
#include "core/connection/probe_progress.hpp"

namespace zelmor {

void ProbeProgressState::set(int measured, int total, bool probing, bool confirming) {
  if (measured == measured_ && total == total_ && probing == probing_ &&
      confirming == confirming_) {
    return;
  }
  measured_ = measured;
  total_ = total;
  probing_ = probing;
  confirming_ = confirming;
  emit changed();
}

}  // namespace zelmor
