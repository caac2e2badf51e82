#pragma once
// A timer on a GLib main context that is cancelled when it goes away, so no
// callback outlives its owner. Starting it again replaces the pending one.
#include <glib.h>

#include <chrono>
#include <functional>

namespace hollin {

class MainTimer {
 public:
  MainTimer() = default;
  ~MainTimer() { cancel(); }
  MainTimer(const MainTimer&) = delete;
  MainTimer& operator=(const MainTimer&) = delete;

  // Calls `fire` once after `delay`, or every `delay` when `repeat`.
  void start(GMainContext* context, std::chrono::milliseconds delay, bool repeat,
             std::function<void()> fire);
  void cancel();
  bool active() const { return source_ != nullptr; }

 private:
  struct Call;
  GSource* source_ = nullptr;
};

}  // namespace hollin
