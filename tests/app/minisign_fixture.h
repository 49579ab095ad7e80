#pragma once
// A minisign public key and a signature written by the minisign program itself (its secret
// key was not kept): a signature record that verifies against the key.
namespace lv::test {

inline constexpr const char* kMinisignToolKey =
    "untrusted comment: minisign public key 3A75258DA59B6946\n"
    "RWRGaZuljSV1OiFEWJj7A+E2nEU4NmX5hdQg/VammUF+9+C7fIuquYvR\n";
inline constexpr const char* kMinisignToolSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RURGaZuljSV1OvRmYz38ifbTLO2i5wbzWUPFpJliNn/YdbCP/pAOTHsPkQKGpC6KeSEfkBTZ6QlvMULz1uDWmnGZKI82Skte4QM=\n"
    "trusted comment: timestamp:1\\tfile:pkg.bin\n"
    "KQ0HHkOsEk5HfE3Nt/dwWZCZoxv4vgcUQd8gXpD1QUuG//sQC+r9KxooXjecZS1S95C7ukSC6+LMOGfg4pmJCQ==\n";

}  // namespace lv::test
