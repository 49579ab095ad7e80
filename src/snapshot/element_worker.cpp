/*
 * Answers accessibility queries on one background thread so that a slow provider cannot block an
 * asker past its deadline. request_uia_worker puts a Request in a one-slot Queue and waits on the
 * Reply it shares with the worker; run_worker takes requests one at a time, searches within the
 * time left and fills in the Reply. The queue and thread are created on first use and live until
 * the process ends. Each wait is guarded by a mutex and a condition variable, and the Reply is
 * held by shared_ptr because either side may finish first.
 */
#include "snapshot/element_worker.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <thread>

#include "snapshot/desktop.h"
#include "core/log.h"
#include "core/panic.h"
#include "platform/snapshot_services.h"

namespace lv::snapshot {
namespace {

auto& uia_log() {
  static auto& l = lv::log::target("screen_capture_lib::scroll_capture::uia");
  return l;
}

// Shared by one asker and the worker. An unset value means no answer yet, while an empty vector is
// an answer that found nothing, so the two must not be merged.
struct Reply {
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::vector<platform::PixelRect>> value;
  bool closed = false;
};

struct Request {
  UiaQueryKind kind;
  platform::ElementTarget target;
  std::int32_t x, y;
  std::shared_ptr<Reply> reply;
  // When the asker stops waiting (none for the warm-up, which nobody waits for).
  std::optional<std::chrono::steady_clock::time_point> answer_by;
};

// A queue with room for one waiting request.
class Queue {
 public:
  // Waits without a limit for the slot to empty, so it suits a caller that has no deadline.
  void send(Request r) {
    std::unique_lock<std::mutex> l(m_);
    space_.wait(l, [&] { return !slot_; });
    slot_ = std::move(r);
    ready_.notify_one();
  }
  // False when the queue stayed full until `deadline`.
  bool send_until(Request r, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> l(m_);
    // On time-out the slot is left untouched, and the request it holds is still served.
    if (!space_.wait_until(l, deadline, [&] { return !slot_; })) return false;
    slot_ = std::move(r);
    ready_.notify_one();
    return true;
  }
  Request receive() {
    std::unique_lock<std::mutex> l(m_);
    ready_.wait(l, [&] { return slot_.has_value(); });
    Request r = std::move(*slot_);
    // The slot is freed before the request is worked on, so one request can wait while another is
    // being searched.
    slot_.reset();
    space_.notify_one();
    return r;
  }

 private:
  std::mutex m_;
  // Senders wait on space_ and the worker on ready_, so a notification reaches the side that can
  // act on it.
  std::condition_variable space_, ready_;
  std::optional<Request> slot_;
};

// Prints left, top, width and height, not the four edges.
std::string first_text(const std::vector<platform::PixelRect>& v) {
  if (v.empty()) return "None";
  const auto& r = v.front();
  return fmt::format("Some(({}, {}, {}, {}))", r.left, r.top, r.width(), r.height());
}

const char* kind_name(UiaQueryKind k) {
  switch (k) {
    case UiaQueryKind::Scroll: return "Scroll";
    case UiaQueryKind::Elements: return "Elements";
    case UiaQueryKind::Popup: return "Popup";
  }
  return "?";
}

void run_worker(Queue& q) {
  // These four variables remember the last logged outcome, so repeated queries with the same kind,
  // window and hit state write one debug line rather than one each.
  bool logged = false;
  UiaQueryKind last_kind{};
  platform::WindowId last_hwnd = 0;
  bool last_hit = false;
  for (;;) {
    Request r = q.receive();
    // Declared outside the guarded block so that an early return, as when no finder is available,
    // still sends an empty answer instead of leaving the asker to time out.
    std::vector<platform::PixelRect> answer;
    lv::run_guarded("scroll-uia request", [&] {
      auto finder = snapshot_platform().windows.elements.share();
      if (!finder || !finder->available()) return;
      // The search ends with room to hand the answer over before the asker stops waiting,
      // however long the request waited in the queue: a full search of a large tree takes
      // all the time it is given.
      using std::chrono::milliseconds;
      auto budget = kUiaWait - milliseconds(10);
      // Time spent in the queue comes off the search. With a 120 ms wait of which 30 ms have
      // passed, 120 - 30 - 10 leaves 80 ms; a request already past its deadline gets 0, not a
      // negative budget.
      if (r.answer_by)
        budget = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(
                                               *r.answer_by - std::chrono::steady_clock::now()) -
                                               milliseconds(10));
      if (r.kind == UiaQueryKind::Popup) {
        answer = finder->popup_elements(r.target, budget);
      } else if (r.kind == UiaQueryKind::Elements) {
        answer = normalize_element_rects(finder->elements_at(r.target, r.x, r.y, budget), r.x, r.y);
      } else if (auto area = finder->scroll_area(r.target, r.x, r.y, budget)) {
        answer.push_back(*area);
      }
    });
    bool hit = !answer.empty();
    if (!logged || r.kind != last_kind || r.target.window != last_hwnd || hit != last_hit) {
      // Logging comes before the answer is moved into the reply, since it reads the size and first
      // rectangle.
      uia_log().debug("[scroll-uia] {} hwnd=0x{:x} hit={} n={} first={}",
                      kind_name(r.kind),
                      static_cast<std::uint64_t>(r.target.window), hit ? "true" : "false",
                      answer.size(), first_text(answer));
      logged = true;
      last_kind = r.kind;
      last_hwnd = r.target.window;
      last_hit = hit;
    }
    // The lock is taken only after the search, so an asker whose wait runs out can reacquire the
    // mutex and leave. If it has already left, the request's own pointer keeps the Reply alive for
    // this write.
    std::lock_guard<std::mutex> l(r.reply->m);
    r.reply->value = std::move(answer);
    r.reply->cv.notify_all();
  }
}

Queue& queue() {
  // A function-local static is initialized once even when several threads call together, so a
  // single worker is started. The queue is not deleted because the detached thread keeps using it.
  static Queue* q = [] {
    auto* qq = new Queue();  // lives for the process, as the thread does
    std::thread t([qq] {
      pthread_setname_np(pthread_self(), "scroll-uia");
      lv::run_guarded("scroll-uia", [&] { run_worker(*qq); });
    });
    t.detach();
    return qq;
  }();
  return *q;
}

std::atomic<bool> g_warm{false};

}  // namespace

std::vector<platform::PixelRect> normalize_element_rects(const std::vector<platform::PixelRect>& raw,
                                                         std::int32_t x, std::int32_t y) {
  std::vector<platform::PixelRect> out;
  for (const auto& r : raw) {
    // The 8-pixel minimum applies to both sides: a rectangle of 200 x 7 is dropped although its
    // area is large.
    if (r.width() < 8 || r.height() < 8 || !r.contains(x, y)) continue;
    if (std::find(out.begin(), out.end(), r) != out.end()) continue;
    out.push_back(r);
  }
  // Rectangles of equal area keep the order in which the finder gave them.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.width() * a.height() < b.width() * b.height();
  });
  return out;
}

std::optional<std::vector<platform::PixelRect>> request_uia_worker(UiaQueryKind kind,
                                                                   const platform::ElementTarget& target,
                                                                   std::int32_t x, std::int32_t y,
                                                                   std::chrono::milliseconds wait) {
  // Handing over shares the answer's deadline: one hung accessibility provider must not
  // hold every later asker; a queue that stays full is answered like a late answer.
  auto deadline = std::chrono::steady_clock::now() + wait;
  auto reply = std::make_shared<Reply>();
  // The same deadline goes into the request and the hand-over, so time spent waiting for the slot
  // shortens the wait for the answer.
  if (!queue().send_until(Request{kind, target, x, y, reply, deadline}, deadline)) return std::nullopt;
  std::unique_lock<std::mutex> l(reply->m);
  // The predicate covers an answer that arrived before this wait began as well as spurious
  // wake-ups. On time-out the asker drops its reference, and a late answer goes into a Reply
  // nobody reads.
  if (!reply->cv.wait_until(l, deadline, [&] { return reply->value.has_value(); })) return std::nullopt;
  return std::move(reply->value);
}

void prewarm_uia_worker() {
  Queue& q = queue();
  // The exchange lets exactly one caller through, even when several threads arrive together.
  if (g_warm.exchange(true)) return;
  // With no deadline set, the worker uses its default budget of 120 - 10 = 110 ms. The call
  // returns once the request is in the slot, without waiting for the reply.
  q.send(Request{UiaQueryKind::Scroll, platform::ElementTarget{}, 0, 0, std::make_shared<Reply>(), std::nullopt});
}

}  // namespace lv::snapshot
