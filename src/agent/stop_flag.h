#pragma once
// The one process-wide stop request of agent runs. The cancel command sets it from
// the window's thread; a run clears it when it starts and when it acts on it, and
// reads it at the top of every turn and before every retry. Sequentially consistent
// atomic accesses only; no lock guards it.

#include <atomic>

namespace nokrem::agent {

inline std::atomic<bool> STOP_REQUESTED{false};

}  // namespace nokrem::agent
