#pragma once
// minisign public keys and signatures (Ed25519, libsodium), in the forms an update manifest
// and the deployment carry them: the base64 of the key or signature file, or the file's text.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace lv::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// "Ed" (over the file) or "ED" (over its BLAKE2b-512 digest): the package's own signature is
// kept, though this build never fetches the package it signs.
struct Signature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over `signature` and `trusted_comment`
};

// Read a key or a signature, or why it is not one.
Result<PublicKey> parse_public_key(std::string_view text);
Result<Signature> parse_signature(std::string_view text);

// Whether the signature was made with `key`: its key id is the key's and its trusted comment's
// signature verifies; else the reason.
Status verify_record(const PublicKey& key, const Signature& sig);

}  // namespace lv::minisign
