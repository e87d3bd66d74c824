#include "stop_signals.hpp"

namespace quorvel {

// The handler path (catch_stop_signals, end_by_signal, the terminal and the reservation) is in
// the system family's file, platform_posix.cpp.

void forget_stop_signal() noexcept { StopSignal.store(0); }

SignalsHeld::SignalsHeld(const platform::SignalSet& held) noexcept {
  platform::hold_signals(held, before_);
}

SignalsHeld::~SignalsHeld() { platform::set_signal_mask(before_); }

}  // namespace quorvel
