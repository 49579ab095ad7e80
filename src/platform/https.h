#pragma once
// A blocking HTTPS client: one request per call, certificates and host names always
// verified, no signals. A POST follows only https URLs, and plain http to a loopback address
// (127.0.0.0/8, ::1, localhost); a GET follows https URLs only. A user name or password in a
// URL never reaches a text. The client lives in lumivane-net.so, loaded by the first request;
// without it every request answers Failed with "Network Error: https unavailable: cannot load
// lumivane-net.so: <cause>".
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace lv::platform {

// Every answer is bounded: a peer cannot make the process hold more than this of its reply.
inline constexpr std::size_t kMaxAnswerBody = 256 * 1024;

struct HttpsPost {
  std::string url;
  std::string body;
  std::string content_type;  // the only header of our own
  std::chrono::milliseconds timeout{20'000};  // for the whole exchange, redirects included
  int max_redirects = 5;
  std::string ca_file;  // extra trust (tests); empty: the system's roots only
  std::size_t max_body = kMaxAnswerBody;  // the largest answer taken
};

struct HttpsGet {
  std::string url;
  std::chrono::milliseconds timeout{30'000};          // for the whole exchange, redirects included
  std::chrono::milliseconds connect_timeout{10'000};  // for each connection
  int max_redirects = 5;
  std::size_t max_body = kMaxAnswerBody;  // the largest body taken
  std::string ca_file;       // extra trust (tests); empty: the system's roots only
};

struct HttpsAnswer {
  enum class Outcome {
    Ok,           // a status below 400 and the whole body
    Failed,       // no usable status: `error` is "<url>: <kind>[: detail]" or "<kind>[: detail]"
    BadStatus,    // status 400 or more: `error` is "<url>: status code N[ (redirected from <first>)]"
    BodyTimeout,  // the time ran out while the body was read: `error` is the time-out text
    TooLarge,     // the body passed `max_body`: `error` is "<url>: Body Too Large: more than N bytes"
  };
  Outcome outcome = Outcome::Failed;
  long status = 0;
  std::string body;
  std::string error;
};

// The kinds of failure before a status: "Bad URL", "Unknown Scheme", "Dns Failed",
// "Connection Failed", "Too Many Redirects", "Bad Status", "Bad Header", "Network Error".
HttpsAnswer https_post(const HttpsPost& request);
HttpsAnswer https_get(const HttpsGet& request);

// The same client as an object of the platform.
class Https {
 public:
  virtual ~Https() = default;
  virtual HttpsAnswer post(const HttpsPost& request) = 0;
  virtual HttpsAnswer get(const HttpsGet& request) = 0;
};
std::shared_ptr<Https> make_system_https();

}  // namespace lv::platform
