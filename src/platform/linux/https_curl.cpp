// The HTTPS client over libcurl, in lumivane-net.so. Redirects are followed here, one hop at
// a time, so that every target is checked against the allowed schemes before anything is
// sent to it.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/linux/net_module.h"

namespace lv::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Every request goes through here, so the first ones may come from several threads at once; the
// once flag makes the later callers wait until libcurl is set up.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Copies one component out of the handle, since curl allocates the string and wants it back
// through curl_free. A component that is absent gives nullopt, and the caller picks the fallback.
std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* s = nullptr;
  if (curl_url_get(u, which, &s, 0) != CURLUE_OK || !s) return std::nullopt;
  std::string v(s);
  curl_free(s);
  return v;
}

bool is_loopback_host(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost" || host == "::1") return true;
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  return false;
}

struct Parsed {
  std::string url;      // as curl is to use it
  std::string display;  // without credentials
  std::string error;    // set when it cannot be used
};

// Used for the first address and for each redirect target alike, so both meet the same rules. The
// caller must look at error before it uses url.
Parsed parse(const std::string& raw, bool loopback_http) {
  Parsed p;
  Url u(curl_url());
  if (!u) {
    p.error = "Bad URL";
    return p;
  }
  // The flag lets schemes unknown to curl through the parser, so that they reach the check below
  // and are reported as "Unknown Scheme".
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, raw.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    p.error = std::string("Bad URL: ") + curl_url_strerror(rc);
    return p;
  }
  // Read before the user and password are cleared: the request still needs them, while display
  // goes into error texts.
  p.url = part(u.get(), CURLUPART_URL).value_or(raw);
  curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  p.display = part(u.get(), CURLUPART_URL).value_or("");
  const std::string scheme = part(u.get(), CURLUPART_SCHEME).value_or("");
  const std::string host = part(u.get(), CURLUPART_HOST).value_or("");
  if (host.empty()) p.error = p.display + ": Bad URL: no host";
  else if (!(scheme == "https" || (loopback_http && scheme == "http" && is_loopback_host(host))))
    p.error = p.display + ": Unknown Scheme";
  return p;
}

// What the two callbacks gather during one hop. Each hop starts with a fresh one, so the body of a
// redirect answer never mixes with the final body.
struct Exchange {
  std::string body;
  // 0 means no limit.
  std::size_t max_body = 0;
  bool too_large = false;
  bool status_line = false;  // a status line arrived on this hop
  bool headers_done = false;  // the final header block ended
  long last_code = 0;
};

// A chunk that would pass the limit is refused whole. With max_body 10 and 8 bytes held, 2 more
// are accepted, while 3 more end the transfer.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->max_body && ex->body.size() + size * n > ex->max_body) {
    ex->too_large = true;
    return 0;  // ends the transfer
  }
  ex->body.append(data, size * n);
  return size * n;
}

// curl hands over one header line per call. A hop can bring several header blocks, as with a 1xx
// answer before the real one, so each status line starts the state anew. Returning anything but
// the full length would abort the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    ex->status_line = true;
    ex->headers_done = false;
    ex->last_code = 0;
    if (line.size() > 12) ex->last_code = std::atol(std::string(line.substr(9, 3)).c_str());
  } else if ((line == "\r\n" || line == "\n") && ex->last_code >= 200) {
    // The blank line after a 1xx block does not count, as its code is below 200.
    ex->headers_done = true;
  }
  return size * n;
}

// Picks the label that stands between the address and curl's detail in an error text. A timeout
// that perform does not report as BodyTimeout falls to the default, "Network Error".
std::string kind_of(CURLcode rc, const Exchange& ex) {
  switch (rc) {
    case CURLE_URL_MALFORMAT: return "Bad URL";
    case CURLE_UNSUPPORTED_PROTOCOL: return "Unknown Scheme";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "Dns Failed";
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return "Connection Failed";
    case CURLE_TOO_MANY_REDIRECTS: return "Too Many Redirects";
    case CURLE_WEIRD_SERVER_REPLY: return ex.status_line ? "Bad Header" : "Bad Status";
    default: return "Network Error";
  }
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One request of either kind; a POST that is redirected with 301-303 turns into a GET.
struct Request {
  std::string url;
  // Borrowed: the string must outlive perform, and curl reads it in place.
  const std::string* body = nullptr;  // a POST when set
  std::string content_type;
  std::chrono::milliseconds timeout{0};
  // 0 leaves curl's own connect limit in force.
  std::chrono::milliseconds connect_timeout{0};
  // 0 makes the first redirect an error.
  int max_redirects = 0;
  std::size_t max_body = 0;
  std::string ca_file;
  bool loopback_http = false;
};

// Runs one hop per turn of the loop, each with its own curl handle, until an answer or an error
// ends it. Error returns that set no outcome leave the one HttpsAnswer starts with.
HttpsAnswer perform(const Request& req) {
  global_init();
  HttpsAnswer ans;
  // One deadline covers all hops: with a timeout of 10 s and 4 s spent on the first hop, the
  // second gets 6 s.
  const auto deadline = Clock::now() + req.timeout;
  Parsed first = parse(req.url, req.loopback_http);
  if (!first.error.empty()) {
    ans.error = first.error;
    return ans;
  }
  Parsed cur = first;
  bool post = req.body != nullptr;
  for (int hop = 0;; ++hop) {
    std::unique_ptr<CURL, CurlDeleter> c(curl_easy_init());
    if (!c) {
      ans.error = cur.display + ": Network Error: no client";
      return ans;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // curl takes a timeout of 0 as no limit at all, so a spent deadline becomes 1 ms.
    if (left.count() < 1) left = std::chrono::milliseconds(1);
    Exchange ex;
    ex.max_body = req.max_body;
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_slist, ListDeleter> headers;
    // The append takes the old head, or null for an empty list, and returns the head to keep, so
    // ownership is let go and taken back in one step.
    auto add = [&](const std::string& h) { headers.reset(curl_slist_append(headers.release(), h.c_str())); };
    if (!req.content_type.empty()) add("Content-Type: " + req.content_type);
    add("Expect:");  // no 100-continue round
    curl_easy_setopt(c.get(), CURLOPT_URL, cur.url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, req.loopback_http ? "http,https" : "https");
    curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    // Without a file, curl's default certificate store applies.
    if (!req.ca_file.empty()) curl_easy_setopt(c.get(), CURLOPT_CAINFO, req.ca_file.c_str());
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    if (req.connect_timeout.count() > 0)
      curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(std::min(req.connect_timeout, left).count()));
    curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(c.get(), CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c.get(), CURLOPT_HEADERDATA, &ex);
    if (post) {
      // Set for a POST only, so a request that has turned into a GET carries no Content-Type.
      curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers.get());
      // The explicit size lets the body hold zero bytes; without it curl would stop at the first
      // one.
      curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, req.body->data());
    } else {
      curl_easy_setopt(c.get(), CURLOPT_HTTPGET, 1L);
    }
    const CURLcode rc = curl_easy_perform(c.get());
    // Comes before the test of rc, because a refused chunk also makes curl fail, with a plain
    // write error.
    if (ex.too_large) {
      ans.outcome = HttpsAnswer::Outcome::TooLarge;
      ans.status = ex.last_code;
      ans.error = cur.display + ": Body Too Large: more than " + std::to_string(req.max_body) + " bytes";
      return ans;
    }
    if (rc != CURLE_OK) {
      // Tells a body that stalled after good headers from a server that never answered. A timeout
      // with an error status stays an ordinary failure.
      if (rc == CURLE_OPERATION_TIMEDOUT && ex.headers_done && ex.last_code < 400) {
        ans.outcome = HttpsAnswer::Outcome::BodyTimeout;
        ans.status = ex.last_code;
        ans.error = "operation timed out";
        return ans;
      }
      std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      ans.error = cur.display + ": " + kind_of(rc, ex) + ": " + detail;
      return ans;
    }
    long code = 0;
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &code);
    ans.status = code;
    char* location = nullptr;
    // curl has already resolved a relative Location against the current address. The string
    // belongs to the handle, so it must be parsed before this turn of the loop ends.
    curl_easy_getinfo(c.get(), CURLINFO_REDIRECT_URL, &location);
    if (code >= 300 && code < 400 && location) {
      // With max_redirects 2, hops 0 and 1 may redirect; a redirect on hop 2 gives 3 > 2 and
      // fails.
      if (hop + 1 > req.max_redirects) {
        ans.error = cur.display + ": Too Many Redirects";
        return ans;
      }
      Parsed next = parse(location, req.loopback_http);
      if (!next.error.empty()) {
        ans.error = next.error;
        return ans;
      }
      // 307 and 308 repeat the request; the others turn into a plain GET.
      if (code != 307 && code != 308) post = false;
      // The switch to GET is lasting: a 307 that follows a 303 repeats the GET, not the first
      // POST.
      cur = next;
      continue;
    }
    if (code >= 400) {
      ans.outcome = HttpsAnswer::Outcome::BadStatus;
      ans.error = cur.display + ": status code " + std::to_string(code);
      if (hop > 0) ans.error += " (redirected from " + first.display + ")";
      return ans;
    }
    // A 3xx without a Location ends here too, as an ordinary answer with its own status.
    ans.outcome = HttpsAnswer::Outcome::Ok;
    ans.body = std::move(ex.body);
    return ans;
  }
}

}  // namespace

// Allows plain http to loopback hosts, on redirects as well. The body is only pointed to, which
// holds because perform finishes before this returns.
HttpsAnswer curl_https_post(const HttpsPost& p) {
  Request r;
  r.url = p.url;
  r.body = &p.body;
  r.content_type = p.content_type;
  r.timeout = p.timeout;
  r.max_redirects = p.max_redirects;
  r.ca_file = p.ca_file;
  r.max_body = p.max_body;
  r.loopback_http = true;
  return perform(r);
}

// loopback_http stays false, so https is required on every hop, even for localhost.
HttpsAnswer curl_https_get(const HttpsGet& g) {
  Request r;
  r.url = g.url;
  r.timeout = g.timeout;
  r.connect_timeout = g.connect_timeout;
  r.max_redirects = g.max_redirects;
  r.max_body = g.max_body;
  r.ca_file = g.ca_file;
  return perform(r);
}

}  // namespace lv::platform
