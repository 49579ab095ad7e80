#pragma once
// Calls the dispatcher as the transport does and waits for the one answer.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "commands/dispatch.h"
#include "core/panic.h"

namespace lv::test {

struct Reply {
  bool ok = false;
  std::string body;
  bool answered = true;
};

inline ipc::Request json_request(std::string name, std::string body, std::string caller = "main") {
  ipc::Request r;
  r.command = std::move(name);
  r.caller_label = std::move(caller);
  r.body = std::move(body);
  r.json_body = true;
  return r;
}

inline Reply invoke(ipc::Request req, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  set_main_thread();  // the transport calls the dispatcher on the main thread
  auto p = std::make_shared<std::promise<ipc::Response>>();
  auto f = p->get_future();
  auto once = std::make_shared<std::atomic<int>>(0);
  commands::dispatch(std::move(req), [p, once](ipc::Response r) {
    if (once->fetch_add(1) == 0) p->set_value(std::move(r));
  });
  if (f.wait_for(wait) != std::future_status::ready) return {false, {}, false};
  auto r = f.get();
  return {r.status == 200, r.body, true};
}

inline Reply invoke(std::string name, std::string body = "{}") {
  return invoke(json_request(std::move(name), std::move(body)));
}

}  // namespace lv::test
