#include "snapshot/display_watch.h"

#include "core/task_runtime.h"
#include "snapshot/desktop.h"
#include "snapshot/log_targets.h"
#include "snapshot/overlay.h"
#include "snapshot/timing.h"

namespace lv::snapshot {
void schedule_main_window_refit() {
  state<MainWindowNeedsResize>().value.store(true);
  if (auto refit = snapshot_links().refit) refit();
}

void DisplayWatcher::poll(const DisplayFingerprint& now) {
  if (now.count == 0) {
    if (failed_ == 0)
      root_log().info("[overlay] 모니터 열거 실패(디스플레이 절전/잠금 추정) — 구성 변경 판정 보류");
    ++failed_;
    return;
  }
  if (failed_ > 0) {
    root_log().info("[overlay] 모니터 열거 복귀 {} — {}회 보류 후 구성 비교 재개", now.debug(), failed_);
    failed_ = 0;
  }
  bool changed = display_fingerprint_changed(now);
  if (changed && !previous_changed_) {
    state<OverlayNeedsReset>().flag.store(true);
    root_log().info("[overlay] 디스플레이 구성 변경 감지 {} — 오버레이 재생성 예약", now.debug());
    schedule_main_window_refit();
  }
  previous_changed_ = changed;
}

void watch_display_configuration() {
  DisplayWatcher w;
  for (;;) {
    sleep_for(std::chrono::milliseconds(700));
    lv::run_guarded("display watcher poll", [&] { w.poll(current_display_fingerprint()); });
  }
}

// A loop that never ends holds its thread for good: it lives on the blocking pool, not on the
// worker pool, which has only as many threads as the machine has cores.
void spawn_display_watcher() {
  lv::tasks().blocking().post([] { watch_display_configuration(); });
}

}  // namespace lv::snapshot
