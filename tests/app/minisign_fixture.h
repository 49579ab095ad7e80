#pragma once
// A minisign public key and a signature written by the minisign program itself (its secret
// key was not kept): a signature record that verifies against the key. And key pairs made
// here, with their files as minisign writes them, for records of any package and version.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace lv::test {

inline constexpr const char* kMinisignToolKey =
    "untrusted comment: minisign public key 3A75258DA59B6946\n"
    "RWRGaZuljSV1OiFEWJj7A+E2nEU4NmX5hdQg/VammUF+9+C7fIuquYvR\n";
inline constexpr const char* kMinisignToolSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RURGaZuljSV1OvRmYz38ifbTLO2i5wbzWUPFpJliNn/YdbCP/pAOTHsPkQKGpC6KeSEfkBTZ6QlvMULz1uDWmnGZKI82Skte4QM=\n"
    "trusted comment: timestamp:1\\tfile:pkg.bin\n"
    "KQ0HHkOsEk5HfE3Nt/dwWZCZoxv4vgcUQd8gXpD1QUuG//sQC+r9KxooXjecZS1S95C7ukSC6+LMOGfg4pmJCQ==\n";

using Bytes = std::vector<unsigned char>;

inline std::string b64(const Bytes& b) {
  std::string out(sodium_base64_encoded_len(b.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}
inline std::string b64(const std::string& s) { return b64(Bytes(s.begin(), s.end())); }

// A minisign key pair made here, its files written as minisign writes them.
struct KeyPair {
  Bytes pk = Bytes(crypto_sign_PUBLICKEYBYTES), sk = Bytes(crypto_sign_SECRETKEYBYTES), id = Bytes(8);
  KeyPair() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(id.data(), id.size());
  }
  std::string public_key_file() const {
    Bytes raw = {'E', 'd'};
    raw.insert(raw.end(), id.begin(), id.end());
    raw.insert(raw.end(), pk.begin(), pk.end());
    return "untrusted comment: minisign public key\n" + b64(raw) + "\n";
  }
  // As deployed: the base64 of the key file.
  std::string setting() const { return b64(public_key_file()); }
  // The .minisig text of `package` (prehashed, as current minisign signs).
  std::string signature_file(const std::string& package,
                             const std::string& comment = "timestamp:1\tfile:" + package_name("2.0.0")) const {
    Bytes digest(crypto_generichash_BYTES_MAX);
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(package.data()),
                       package.size(), nullptr, 0);
    Bytes sig(crypto_sign_BYTES);
    crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk.data());
    Bytes global_msg = sig;
    global_msg.insert(global_msg.end(), comment.begin(), comment.end());
    Bytes global(crypto_sign_BYTES);
    crypto_sign_detached(global.data(), nullptr, global_msg.data(), global_msg.size(), sk.data());
    Bytes line = {'E', 'D'};
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    return "untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " + comment +
           "\n" + b64(global) + "\n";
  }
  // The base64 record of the package of `version`, as a manifest carries it.
  std::string signature(const std::string& version = "2.0.0") const {
    return b64(signature_file("package bytes", "timestamp:1\tfile:" + package_name(version)));
  }
  std::string signature_with_comment(const std::string& comment) const {
    return b64(signature_file("package bytes", comment));
  }
  static std::string package_name(const std::string& version) { return "lumivane_" + version + "_amd64.AppImage"; }
};

}  // namespace lv::test
