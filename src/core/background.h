#pragma once
// Background work (text recognition of the library, filing a capture into it) gives way to a
// capture on its road: from the moment a capture flow takes its guard until it lets it go,
// a thread doing such work waits at its next step (before an entry, and between the words of
// a recognition) instead of competing for the processors with the capture. Lowering such a
// thread's priority for the time would not do: an ordinary user can lower it, never raise it
// again (RLIMIT_NICE is 0 on a desktop), so the work would stay starved after the capture.
#include <chrono>
#include <cstddef>

namespace lv::background {

// A capture flow took / let go of its guard (counted: one flow may follow another).
void capture_started();
void capture_ended();
bool capture_active();

// The calling thread does background work for the scope's life.
class Scope {
 public:
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

// Whether the calling thread is inside a Scope (its work then stays on it, not on helpers).
bool this_thread_is_background();

// On a background thread: waits while a capture is on its road, at most `limit` (a guard
// that is never let go must not stop the work for good). True when it waited. Elsewhere it
// returns false at once.
bool yield_to_capture(std::chrono::milliseconds limit = std::chrono::seconds(30));

// Background threads waiting in yield_to_capture now.
std::size_t waiting_threads();

}  // namespace lv::background
