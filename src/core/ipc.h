#pragma once
// One command call from a page, as the web-view transport hands it to the command layer,
// and the one answer that goes back. Plain types: no toolkit headers.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lv::ipc {

struct Request {
  std::string command;       // "get_settings", "plugin:..." (percent-decoded path)
  std::string caller_label;  // label of the window whose web view sent it (never from the request)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;          // raw request body
  bool json_body = true;     // false for application/octet-stream bodies
};

struct Response {
  int status = 200;                              // 200 for a value, 400 for an error text
  std::string content_type = "application/json";  // or "text/plain" for error texts
  std::string body;
  static Response json(std::string body) { return {200, "application/json", std::move(body)}; }
  static Response error(std::string text) { return {400, "text/plain", std::move(text)}; }
};

// Answers a request exactly once, from any thread (the transport moves it to the main thread).
using Responder = std::function<void(Response)>;

// The command layer's entry point, installed by the application shell.
using Handler = std::function<void(Request, Responder)>;

// The largest body one command takes, and the refusal of a larger one (in the interface's
// language), which the transport answers before it has read the body whole.
struct BodyCap {
  std::uint64_t bytes = 0;
  std::string refusal;
};
// The cap of a command; none: the transport's own.
using BodyCaps = std::function<std::optional<BodyCap>(std::string_view command)>;

}  // namespace lv::ipc
