/*
 * Builds a report as a JSON document from a kind, a message and, if asked, the packed logs, posts
 * it and returns the id from the reply. send_report blocks for the whole exchange; once there is
 * something to send, it hands failures back as text whose prefix names the stage: serialize, post
 * or response. The language comes from the shared UiLang state and the address from the
 * environment or the build.
 */
#include "diagnostics/report.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/log.h"
#include "core/paths.h"
#include "core/shared_states.h"
#include "core/state_registry.h"
#include "core/utf8.h"
#include "diagnostics/attachments.h"
#include "platform/https.h"

#ifndef LV_FEEDBACK_URL
#define LV_FEEDBACK_URL ""
#endif

namespace lv::diagnostics {

namespace {

auto& L() { return log::target("screen_capture_lib::commands::feedback"); }

// Empty, or only Unicode white space.
bool blank(const std::string& s) {
  static const char32_t kSpaces[] = {0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                     0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                     0x2029, 0x202F, 0x205F, 0x3000};
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!(c == ' ' || (c >= 0x09 && c <= 0x0D))) return false;
      ++i;
      continue;
    }
    std::size_t n = utf8::sequence_length(s, i);
    // Invalid bytes count as content, so the message isn't blank.
    if (n == 0) return false;
    // sequence_length has already checked the bytes, so this only gathers bits: E3 80 80 gives 3,
    // then C0, then 3000.
    char32_t cp = n == 2 ? (c & 0x1F) : (n == 3 ? (c & 0x0F) : (c & 0x07));
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    bool space = false;
    for (char32_t w : kSpaces) space = space || w == cp;
    if (!space) return false;
    i += n;
  }
  return true;
}

std::string report_url() {
  // Read for each report; a value that isn't valid UTF-8 is passed over for the built-in address.
  if (const char* v = std::getenv(kFeedbackUrlVariable); v && utf8::valid(v)) return v;
  return builtin_feedback_url();
}

}  // namespace

std::string builtin_feedback_url() { return LV_FEEDBACK_URL; }

bool ui_is_english() {
  auto st = states().try_get<UiLang>();
  if (!st) return false;
  auto l = st->lang.lock();
  if (l.poisoned()) return false;  // a broken lock reads as Korean
  return *l == "en";
}

Result<std::string> send_report(platform::Https& https, const std::string& kind, std::string message,
                                bool include_logs) {
  std::vector<ReportFile> files;
  if (include_logs) {
    const auto dir = paths::logs_dir();
    if (auto f = read_log_attachment(dir / "Lumivane.log", "Lumivane.log", 2'097'152)) files.push_back(std::move(*f));
    if (auto f = read_log_attachment(dir / "panic.log", "panic.log", 262'144)) files.push_back(std::move(*f));
  }
  // A blank message is fine as long as a log is attached.
  if (files.empty() && blank(message)) return err("nothing to send");

  std::string body;
  // dump throws on strings that aren't valid UTF-8, which ends as a "serialize:" error.
  try {
    // nlohmann's object keeps its keys sorted by bytes, which is the wire order.
    nlohmann::json j = nlohmann::json::object();
    j["kind"] = kind;
    j["version"] = kAppVersion;
    j["arch"] = "x86_64";
    j["locale"] = ui_is_english() ? "en" : "ko";
    j["message"] = std::move(message);
    j["files"] = nlohmann::json::array();
    // files isn't read again, so the large Base64 text is moved. Pairs that start with a string
    // make nlohmann build an object here, not an array.
    for (auto& f : files)
      j["files"].push_back({{"gzip_base64", std::move(f.gzip_base64)}, {"name", f.name}, {"orig_size", f.orig_size}});
    body = j.dump();
  } catch (const std::exception& e) {
    return err(std::string("serialize: ") + e.what());
  }

  platform::HttpsPost req;
  req.url = report_url();
  req.body = std::move(body);
  req.content_type = "application/json";
  req.timeout = std::chrono::seconds(20);
  auto ans = https.post(req);
  using O = platform::HttpsAnswer::Outcome;
  // These outcomes never reach the parser, so a bad status is an error even with a JSON body.
  if (ans.outcome == O::Failed || ans.outcome == O::BadStatus) return err("post: " + ans.error);
  if (ans.outcome == O::BodyTimeout || ans.outcome == O::TooLarge) return err("response: " + ans.error);

  // Kept when the reply is valid JSON without a string "id"; the report still counts as sent. Only
  // JSON that can't be parsed is an error.
  std::string id = "(no id)";
  try {
    auto doc = nlohmann::json::parse(ans.body);
    if (doc.is_object()) {
      auto it = doc.find("id");
      if (it != doc.end() && it->is_string()) id = it->get<std::string>();
    }
  } catch (const std::exception& e) {
    return err(std::string("response: Failed to read JSON: ") + e.what());
  }
  L().info("[feedback] 전송 완료 kind={} id={}", kind, id);
  return id;
}

}  // namespace lv::diagnostics
