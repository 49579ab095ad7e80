/*
 * Reads minisign key and signature texts into fixed-size records and checks one against the other
 * with libsodium. Both parsers split the text with file_lines, decode the base64 lines, and check
 * length and algorithm letters before a byte is copied, so the copies into the fixed arrays cannot
 * overrun. verify_record then needs only the two records. The public functions call sodium_ready
 * first and return an error when the library cannot start.
 */
#include "app/minisign.h"

#include <sodium.h>

#include <mutex>
#include <vector>

namespace lv::minisign {

namespace {

bool sodium_ready() {
  static std::once_flag once;
  static bool ok = false;
  // sodium_init answers 0 the first time, 1 when already done and -1 on failure, hence >= 0. The
  // outcome is kept, so a failed start is not tried again.
  std::call_once(once, [] { ok = sodium_init() >= 0; });
  return ok;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
  text = trim(text);
  // Room for the decoded bytes with some to spare: a 56-character key line gets 56 / 4 * 3 + 3 =
  // 45 bytes for the 42 it holds. The resize below cuts the rest.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first foreign character and still returns 0, so
  // the text counts as base64 only if `end` is past its last character.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The lines of a minisign file: the text itself, or the base64 of it as deployments and
// manifests carry it.
std::vector<std::string> file_lines(std::string_view text) {
  std::string body(trim(text));
  // A bare key line passes through unchanged: it decodes to binary that starts with "Ed", not with
  // the comment, so `body` keeps the line itself.
  if (body.rfind("untrusted comment:", 0) != 0) {
    auto raw = base64(body);
    std::string decoded = raw ? std::string(raw->begin(), raw->end()) : std::string();
    if (decoded.rfind("untrusted comment:", 0) == 0) body = std::move(decoded);
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t nl = body.find('\n', start);
    std::string line = body.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  if (!sodium_ready()) return err("the signature library cannot start");
  auto lines = file_lines(text);
  // The key line alone is accepted too.
  std::string key_line = lines.size() == 2 && lines[0].rfind("untrusted comment:", 0) == 0 ? lines[1]
                         : lines.size() == 1                                               ? lines[0]
                                                                                           : std::string();
  auto raw = key_line.empty() ? std::nullopt : base64(key_line);
  // 2 algorithm letters + 8 key id bytes + 32 key bytes = 42.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return err("not a minisign Ed25519 public key");
  PublicKey k;
  std::copy(raw->begin() + 2, raw->begin() + 10, k.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), k.key.begin());
  return k;
}

Result<Signature> parse_signature(std::string_view text) {
  if (!sodium_ready()) return err("the signature library cannot start");
  auto lines = file_lines(text);
  const std::string_view trusted = "trusted comment: ";
  if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(trusted, 0) != 0)
    return err("not a minisign signature");
  auto sig = base64(lines[1]);
  // 2 algorithm letters + 8 key id bytes + 64 signature bytes = 74.
  if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D'))
    return err("not a minisign Ed25519 signature");
  auto global = base64(lines[3]);
  if (!global || global->size() != 64) return err("the signature's trusted comment has no valid signature");
  Signature s;
  std::copy(sig->begin() + 2, sig->begin() + 10, s.key_id.begin());
  std::copy(sig->begin() + 10, sig->end(), s.signature.begin());
  s.trusted_comment = lines[2].substr(trusted.size());
  std::copy(global->begin(), global->end(), s.global_signature.begin());
  return s;
}

Status verify_record(const PublicKey& key, const Signature& sig) {
  if (!sodium_ready()) return err("the signature library cannot start");
  if (sig.key_id != key.key_id) return err("signed with another key");
  // The signed message is the 64 raw signature bytes followed directly by the comment text without
  // its "trusted comment: " prefix; another order or a kept prefix would make valid records fail.
  std::vector<std::uint8_t> signed_part(sig.signature.begin(), sig.signature.end());
  signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0)
    return err("the signature does not verify");
  return Status::success();
}

}  // namespace lv::minisign
