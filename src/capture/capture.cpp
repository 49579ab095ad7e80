// The capture commands' common ground: the session's shared state, the pools the export
// runs on and the wait for the detached work they start.
#include "capture/capture.h"

#include "capture/internal.h"

namespace lv::capture {

namespace fs = std::filesystem;
using namespace detail;

CaptureCommands::CaptureCommands(Services services, std::shared_ptr<CaptureInProgress> guard,
                                 std::shared_ptr<EditorState> editor,
                                 std::shared_ptr<platform::WindowService> windows)
    : s_(std::move(services)),
      guard_(std::move(guard)),
      editor_(std::move(editor)),
      windows_(std::move(windows)),
      library_queue_("editor-library", 0, 1) {}

CaptureCommands::~CaptureCommands() {
  // Detached work (toasts, filing) uses this object; let it finish first.
  std::unique_lock<std::mutex> l(inflight_m_);
  // The wait gives up the mutex, so running jobs can count themselves down. The last owner must
  // not let go inside such a job: it would wait for itself.
  inflight_cv_.wait(l, [&] { return inflight_ == 0; });
}

void CaptureCommands::detached(ThreadPool& pool, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> l(inflight_m_);
    // Counted before posting; otherwise the destructor could see zero while the job is still
    // queued.
    ++inflight_;
  }
  pool.post([this, job = std::move(job)] {
    run_guarded("capture task", job);
    std::lock_guard<std::mutex> l(inflight_m_);
    // Notified under the lock, so the destructor cannot wake and destroy the condition variable
    // during the call.
    if (--inflight_ == 0) inflight_cv_.notify_all();
  });
}

// Posts a marker and waits for it; the queue is serial, so earlier jobs are done by then. Later
// ones are not waited for, and a call from the queue itself would block forever.
void CaptureCommands::wait_library_idle() {
  std::promise<void> done;
  auto f = done.get_future();
  library_queue_.post([&] { done.set_value(); });
  f.wait();
}

// No value without a monitor service, on its error or without a primary monitor.
std::optional<double> CaptureCommands::primary_scale() {
  if (!s_.monitors) return std::nullopt;
  auto m = s_.monitors();
  if (!m.ok()) return std::nullopt;
  auto i = platform::primary_monitor_index(*m);
  if (!i) return std::nullopt;
  return (*m)[*i].scale;
}

ExportRunners CaptureCommands::runners() {
  ExportRunners r;
  // Both kinds of throw become an error status, so a failed step does not unwind through the
  // export.
  r.block_on = [](std::function<void()> fn) -> Status {
    try {
      tasks().block_on(std::move(fn));
      return Status::success();
    } catch (const std::exception& e) {
      return err(e.what());
    } catch (const PanicUnwind& p) {
      return err(p.message);
    }
  };
  r.spawn = [this](std::function<void()> job) { detached(tasks().workers(), std::move(job)); };
  r.spawn_blocking = [this](std::function<void()> job) { detached(tasks().blocking(), std::move(job)); };
  return r;
}

}  // namespace lv::capture
