#pragma once
// One command call through the dispatcher, as the transport makes it, and its one answer.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "commands/dispatch.h"
#include "core/panic.h"
#include "support/wait.h"

namespace lv::test {

struct Reply {
  bool ok = false;  // status 200
  int status = 0;
  std::string body;
  bool answered = true;  // false when no answer came in time
};

inline ipc::Request json_request(std::string name, std::string body, std::string caller = "main") {
  ipc::Request r;
  r.command = std::move(name);
  r.caller_label = std::move(caller);
  r.body = std::move(body);
  r.json_body = true;
  return r;
}

// The transport calls the dispatcher on the main thread; `as_main` false calls it from a
// thread that is not the main one (whose waits for the library are not bounded). `wait`
// bounds the wait for the answer: generous, or zero for a main-thread command, which
// answers, if at all, before the dispatcher returns.
inline Reply invoke(ipc::Request req, std::chrono::milliseconds wait = kGenerous, bool as_main = true) {
  if (as_main) set_main_thread();
  auto p = std::make_shared<std::promise<ipc::Response>>();
  auto f = p->get_future();
  auto once = std::make_shared<std::atomic<int>>(0);
  commands::dispatch(std::move(req), [p, once](ipc::Response r) {
    if (once->fetch_add(1) == 0) p->set_value(std::move(r));
  });
  if (f.wait_for(wait) != std::future_status::ready) return {false, 0, "no answer", false};
  auto r = f.get();
  return {r.status == 200, r.status, r.body, true};
}

inline Reply invoke(std::string name, std::string body = "{}", std::string caller = "main") {
  return invoke(json_request(std::move(name), std::move(body), std::move(caller)));
}

}  // namespace lv::test
