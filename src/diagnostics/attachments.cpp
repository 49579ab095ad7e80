/*
 * Packs the tail of a log file for a report: read_log_attachment reads the whole file, keeps its
 * last bytes, repairs them to valid UTF-8, masks the user's folders and names, then compresses and
 * encodes the result. Masking has to come before compression, since it searches plain text. What
 * to hide is gathered afresh from the environment and the password database for each attachment. A
 * failed read or compression gives nullopt, so no half-made attachment comes out.
 */
#include "diagnostics/attachments.h"

#include <pwd.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/utf8.h"

namespace lv::diagnostics {

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  // Repaired the same way as the log text, so a value with invalid bytes can still match there.
  return utf8::sanitize(v);
}

// Only ASCII letters change, so the lowered copy keeps its length and offsets found in it hold for
// the original text.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::string replace_all(std::string_view s, char from, std::string_view to) {
  std::string out;
  for (char c : s) {
    if (c == from) out += to;
    else out += c;
  }
  return out;
}

// Every occurrence of `pattern` (ASCII case ignored) replaced, left to right, no overlaps.
std::string replace_path(std::string_view text, std::string_view pattern, std::string_view with) {
  // An empty pattern would be found at every position without moving pos, and the loop would not
  // end.
  if (pattern.empty()) return std::string(text);
  const std::string lt = lowered(text), lp = lowered(pattern);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = lt.find(lp, pos);
    if (hit == std::string::npos) break;
    out.append(text.substr(pos, hit - pos));
    out += with;
    pos = hit + lp.size();
  }
  out.append(text.substr(pos));
  return out;
}

// Bytes of non-ASCII characters don't count, so a name directly followed by a Korean particle
// still stands as a whole word.
bool word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Whole-word occurrences of `name` replaced by "****". A non-counting occurrence resumes
// the scan at its second character (never inside a multi-byte character).
std::string mask_word(std::string_view text, std::string_view name) {
  // Counts characters, not bytes; names of one or two characters stay unmasked.
  if (scalar_count(name) < 3) return std::string(text);
  const std::string lt = lowered(text), ln = lowered(name);
  std::string out;
  // copied marks the end of the text already handled, pos where the search goes on. With the name
  // "kim", "kimchi kim" rejects the hit at 0 and moves only pos; the hit at 7 then writes "kimchi
  // " and the stars.
  std::size_t copied = 0, pos = 0;
  while (true) {
    std::size_t hit = lt.find(ln, pos);
    if (hit == std::string::npos) break;
    const std::size_t end = hit + ln.size();
    const bool before_ok = hit == 0 || !word_char(static_cast<unsigned char>(text[hit - 1]));
    const bool after_ok = end >= text.size() || !word_char(static_cast<unsigned char>(text[end]));
    if (before_ok && after_ok) {
      out.append(text.substr(copied, hit - copied));
      out += "****";
      copied = pos = end;
    } else {
      std::size_t step = utf8::sequence_length(text, hit);
      pos = hit + (step == 0 ? 1 : step);
    }
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

MaskInputs process_mask_inputs() {
  MaskInputs in;
  in.user_profile = env("USERPROFILE");
  in.user_name = env("USERNAME");
  const passwd* pw = getpwuid(getuid());
  std::optional<std::string> pw_home, pw_name;
  if (pw && pw->pw_dir && *pw->pw_dir) pw_home = utf8::sanitize(pw->pw_dir);
  if (pw && pw->pw_name && *pw->pw_name) pw_name = utf8::sanitize(pw->pw_name);
  in.home = env("HOME");
  if (!in.home || in.home->empty()) in.home = pw_home;
  in.login = pw_name;
  // USER is asked only without a password entry, LOGNAME when the name is still missing or empty.
  if (!in.login) in.login = env("USER");
  if (!in.login || in.login->empty()) in.login = env("LOGNAME");
  return in;
}

std::string mask_user_paths(std::string_view text, const MaskInputs& in) {
  std::string t(text);
  if (in.user_profile) {
    const std::string& p = *in.user_profile;
    t = replace_path(t, p, "C:\\Users\\****");
    // Escaped text such as JSON doubles each backslash, so the path is searched in that form too.
    // Folders go before names: masking a name inside the path first would stop the folder pattern
    // from matching.
    t = replace_path(t, replace_all(p, '\\', "\\\\"), "C:\\\\Users\\\\****");
    t = replace_path(t, replace_all(p, '\\', "/"), "C:/Users/****");
  }
  if (in.home) {
    // The home folder without its trailing slashes; the root folder hides nothing.
    std::string h = *in.home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    if (h != "/" && !h.empty()) t = replace_path(t, h, "/home/****");
  }
  if (in.user_name) t = mask_word(t, *in.user_name);
  if (in.login && in.login != in.user_name) t = mask_word(t, *in.login);
  return t;
}

std::string mask_user_paths(std::string_view text) {
  return mask_user_paths(text, process_mask_inputs());
}

std::optional<std::string> gzip_compress(std::string_view data) {
  z_stream zs{};
  // 15 window bits + 16: a gzip wrapper with the header given below.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  gz_header h{};
  h.time = 0;
  h.os = 255;
  h.name = Z_NULL;
  h.comment = Z_NULL;
  h.extra = Z_NULL;
  // zlib keeps the pointer to h and reads it when deflate writes the header, so h has to live
  // until then.
  if (deflateSetHeader(&zs, &h) != Z_OK) {
    deflateEnd(&zs);
    return std::nullopt;
  }
  // Asked after the header is set, deflateBound covers the worst case, so one deflate call can
  // finish the stream.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const std::size_t used = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(used);
  return out;
}

std::string base64_encode(std::string_view data) {
  static constexpr char kAlpha[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    out += kAlpha[(v >> 18) & 63];
    out += kAlpha[(v >> 12) & 63];
    out += kAlpha[(v >> 6) & 63];
    out += kAlpha[v & 63];
  }
  if (const std::size_t rest = data.size() - i; rest > 0) {
    // The missing bytes count as zero bits. A lone "M" (4D) gives indexes 19 and 16, hence "TQ==".
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlpha[(v >> 18) & 63];
    out += kAlpha[(v >> 12) & 63];
    out += rest == 2 ? kAlpha[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<ReportFile> read_log_attachment(const std::filesystem::path& path, std::string name,
                                              std::size_t max_bytes) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad() || bytes.empty()) return std::nullopt;
  // The cut may fall inside a character; its leftover bytes become U+FFFD in the next step.
  const std::size_t start = bytes.size() >= max_bytes ? bytes.size() - max_bytes : 0;
  const std::string text = utf8::sanitize(std::string_view(bytes).substr(start));
  auto gz = gzip_compress(mask_user_paths(text));
  if (!gz) return std::nullopt;
  return ReportFile{std::move(name), bytes.size(), base64_encode(*gz)};
}

}  // namespace lv::diagnostics
