/*
 * Turns plain error text into dialog markup by escaping its special characters, except that an
 * anchor of one exact form, with an allowed web address and a label without tags, stays a link.
 */
#include "runtime/error_dialog_text.h"

#include <cctype>

namespace lv::runtime {

namespace {

void escape_into(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
}

// The prefix must be given in lower case, since only s is folded: "HTTP" matches "http".
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

bool error_dialog_link_allowed(std::string_view uri) {
  if (!(starts_with_ci(uri, "https://") || starts_with_ci(uri, "http://"))) return false;
  // Read as unsigned, so bytes from 0x80 up pass instead of counting as negative.
  for (unsigned char c : uri)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

std::string error_dialog_markup(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // An anchor of the exact form <a href="URL">LABEL</a> with an allowed URL stays a link.
    if (text.compare(i, 9, "<a href=\"") == 0) {
      auto url_end = text.find('"', i + 9);
      // npos is carried along unchanged, since adding 1 would wrap it to 0.
      auto open_end = url_end == std::string_view::npos ? url_end : url_end + 1;
      auto close = open_end == std::string_view::npos ? open_end : text.find("</a>", open_end);
      if (close != std::string_view::npos && open_end < text.size() && text[open_end] == '>') {
        auto url = text.substr(i + 9, url_end - (i + 9));
        auto label = text.substr(open_end + 1, close - open_end - 1);
        if (error_dialog_link_allowed(url) && label.find('<') == std::string_view::npos) {
          out += "<a href=\"";
          escape_into(out, url);
          out += "\">";
          escape_into(out, label);
          out += "</a>";
          i = close + 4;
          continue;
        }
      }
    }
    // A refused anchor arrives here too: its '<' is escaped and the scan goes on one byte later,
    // so its tags show as text.
    escape_into(out, text.substr(i, 1));
    ++i;
  }
  return out;
}

}  // namespace lv::runtime
