/*
 * Exercises the update check in layers: version ordering, minisign records, the tie between a
 * signed file name and a version, whole manifests, and last the HTTPS fetch against loopback
 * servers. Helpers build settings and manifests around a key pair generated in the test, so
 * signatures are real. An installed 1.9.0 facing an offered 2.0.0 is the usual case. Two outcomes
 * are kept apart throughout: an empty offer with no error means nothing newer applies, while a
 * refusal is an exception whose text error_of turns into a string.
 */
#include "app/self_update.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "app/minisign.h"
#include "app/minisign_fixture.h"
#include "diagnostics/loopback_server.h"
#include "support/temp_home.h"

namespace lv::self_update {
namespace {

using nlohmann::json;
using test::KeyPair;
using test::b64;

// Host and CA file stay at their defaults, so tests that fetch must fill them in afterwards. The
// 1.9.0 set here is what the manifest rows count as equal, older or newer.
Settings settings_for(const KeyPair& k) {
  Settings s;
  s.public_key = k.setting();
  s.current_version = "1.9.0";
  s.target = "linux-x86_64";
  return s;
}

// An empty url is replaced by one whose file name carries the given version, so by default the URL
// and the manifest version agree and only the signature can disagree. The ?dl=1 query checks that
// the file name is taken without it. The windows entry has a junk signature, which must not matter
// to a linux-x86_64 check.
json manifest(const std::string& version, const std::string& signature, std::string url = "") {
  if (url.empty()) url = "https://example.org/releases/" + KeyPair::package_name(version) + "?dl=1";
  return {{"version", version},
          {"notes", "Faster captures"},
          {"pub_date", "2026-12-01T10:00:00Z"},
          // clang-format off
          {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}},
                         {"windows-x86_64", {{"url", "https://example.org/x.msi"}, {"signature", "x"}}}}}};
          // clang-format on
}

// Returns the exception's text, or an empty string when f returns normally. An exception with an
// empty message would therefore look like success.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(SelfUpdateVersion, PrecedenceTable) {
  struct Row {
    const char* a;
    const char* b;
    // Expected result of compare(a, b), exactly -1, 0 or 1 and not just a sign.
    int order;
  } rows[] = {
      {"1.9.0", "1.9.1", -1},
      {"1.10.0", "1.9.0", 1},
      {"2.0.0", "1.99.99", 1},
      {"2.0.0", "2.0.0", 0},
      {"v2.0.0", "2.0.0", 0},
      {"2.0.0+build.7", "2.0.0", 0},
      {"2.0.0-rc.1", "2.0.0", -1},
      {"2.0.0-alpha", "2.0.0-alpha.1", -1},
      {"2.0.0-alpha.1", "2.0.0-alpha.beta", -1},
      {"2.0.0-beta.2", "2.0.0-beta.11", -1},
      {"2.0.0-beta", "2.0.0-alpha", 1},
      {"1.9.0-rc.1", "1.9.0", -1},
  };
  for (const auto& r : rows) {
    auto a = parse_version(r.a), b = parse_version(r.b);
    // Stops before the dereferences below if either side failed to parse.
    ASSERT_TRUE(a && b) << r.a << " " << r.b;
    EXPECT_EQ(compare(*a, *b), r.order) << r.a << " vs " << r.b;
    // The swapped call must give the negated result, so each row also checks the opposite order:
    // 1.9.0 against 1.9.1 gives -1, and 1.9.1 against 1.9.0 gives 1.
    EXPECT_EQ(compare(*b, *a), -r.order) << r.b << " vs " << r.a;
  }
  // Malformed input must yield no version at all, not a best guess. The last entry has twenty
  // digits and exceeds a 64-bit integer, so overflow has to be detected and not wrapped.
  for (const char* bad : {"", "1.9", "1.9.0.1", "01.9.0", "1.x.0", "1.9.0-", "1.9.0-01", "1.9.0+", " 1.9.0",
                          "1.9.0 ", "1..0", "-1.9.0", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_version(bad)) << '"' << bad << '"';
}

TEST(SelfUpdateSignature, AKeyAndSignatureOfTheMinisignProgramVerify) {
  // The key goes in as base64 of the whole key file, the form KeyPair::setting also produces.
  auto key = minisign::parse_public_key(b64(std::string(test::kMinisignToolKey)));
  ASSERT_TRUE(key) << key.error();
  auto sig = minisign::parse_signature(test::kMinisignToolSignature);  // the file's text is read too
  ASSERT_TRUE(sig) << sig.error();
  // The fixture holds a backslash followed by the letter t, not a tab, and the comment must come
  // back unchanged because its bytes are covered by the second signature.
  EXPECT_EQ(sig->trusted_comment, "timestamp:1\\tfile:pkg.bin");
  EXPECT_TRUE(minisign::verify_record(*key, *sig).ok());
  // A fresh KeyPair has its own random key id, so this well-formed record is turned down for its
  // id.
  auto other = minisign::parse_signature(KeyPair().signature());
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(minisign::verify_record(*key, *other).error(), "signed with another key");
}

TEST(SelfUpdateManifest, OnlyANewerVersionWithAValidSignatureIsOffered) {
  const KeyPair key, other;
  const Settings s = settings_for(key);
  const std::string good = key.signature();
  // Flip one byte of the signature file (its text, then base64 again) at a given place.
  auto flipped = [&](std::size_t line, std::size_t at) {
    std::string file = key.signature_file("package bytes");
    std::size_t start = 0;
    for (std::size_t i = 0; i < line; ++i) start = file.find('\n', start) + 1;
    char& c = file[start + at];
    // The replacement always differs from the original and stays legal for its line, so the record
    // still parses and the failure comes from verification. With (1, 3) the changed character
    // holds bits of the first key id byte, after the two algorithm bytes; with (1, 40) it falls
    // inside the signature; with (2, 20) it turns the e of "timestamp" into x.
    if (line == 2) c = c == 'x' ? 'y' : 'x';
    else c = c == 'A' ? 'B' : 'A';  // stays base64
    return b64(file);
  };
  // Keeps the other pair's secret key but carries our id, so the id comparison passes and only the
  // cryptographic check can refuse it.
  KeyPair same_id = other;
  same_id.id = key.id;  // another key claiming our key id
  struct Row {
    std::string name;
    std::string body;
    std::string offered;  // the version, or empty
    std::string error;    // a part of the error text, or empty
  } rows[] = {
      {"newer and signed", manifest("2.0.0", good).dump(), "2.0.0", ""},
      {"newer with a v", manifest("v1.9.1", key.signature("v1.9.1")).dump(), "v1.9.1", ""},
      {"a record for another version", manifest("99.0.0", good).dump(), "",
       "it is for lumivane_2.0.0_amd64.AppImage, not for the package lumivane_99.0.0_amd64.AppImage"},
      {"another version's package offered as a newer version",
       manifest("99.0.0", good, "https://example.org/lumivane_2.0.0_amd64.AppImage").dump(), "",
       "it is for lumivane_2.0.0_amd64.AppImage, which is not version 99.0.0"},
      {"a record that names no file", manifest("2.0.0", key.signature_with_comment("timestamp:1")).dump(), "",
       "it names no file, so it is bound to no version"},
      {"equal", manifest("1.9.0", good).dump(), "", ""},
      {"older", manifest("1.8.9", good).dump(), "", ""},
      {"pre-release of ours", manifest("1.9.0-rc.2", good).dump(), "", ""},
      {"older and unsigned: nothing to verify", manifest("1.0.0", "").dump(), "", ""},
      {"no package for this platform", [] {
         // The remaining signature is junk, yet no error is expected: a missing platform entry
         // means no offer, not a failure.
         auto m = manifest("2.0.0", "x");
         m["platforms"].erase("linux-x86_64");
         return m.dump();
       }(),
       "", ""},
      {"unsigned", manifest("2.0.0", "").dump(), "", "the package is not signed"},
      {"signature not base64", manifest("2.0.0", "%%%").dump(), "", "not a minisign signature"},
      {"flipped byte in the key id", manifest("2.0.0", flipped(1, 3)).dump(), "", "signed with another key"},
      {"flipped byte in the package signature", manifest("2.0.0", flipped(1, 40)).dump(), "", "does not verify"},
      {"flipped byte in the trusted comment", manifest("2.0.0", flipped(2, 20)).dump(), "", "does not verify"},
      {"flipped byte in the comment's signature", manifest("2.0.0", flipped(3, 10)).dump(), "", "does not verify"},
      {"signed by another key", manifest("2.0.0", other.signature()).dump(), "", "signed with another key"},
      {"another key with our key id", manifest("2.0.0", same_id.signature()).dump(), "", "does not verify"},
      {"plain-http package", manifest("2.0.0", good, "http://example.org/p").dump(), "", "not an https URL"},
      {"not a version", manifest("2.0", good).dump(), "", "is not a version"},
      {"no version", R"({"platforms":{}})", "", "has no version"},
      {"truncated", manifest("2.0.0", good).dump().substr(0, 60), "", "not a JSON object"},
      {"empty", "", "", "not a JSON object"},
      {"an array", "[]", "", "not a JSON object"},
  };
  for (const auto& r : rows) {
    std::optional<Offer> offer;
    std::string error = error_of([&] { offer = evaluate_manifest(r.body, s); });
    // Rows without an error text must not throw, even when they offer nothing. The equal and older
    // rows reuse a record made for 2.0.0, which shows that the signature is looked at only once
    // the version is newer.
    if (r.error.empty()) {
      EXPECT_EQ(error, "") << r.name;
      EXPECT_EQ(offer ? offer->version : "", r.offered) << r.name;
    } else {
      EXPECT_NE(error.find(r.error), std::string::npos) << r.name << ": " << error;
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(error.rfind("updater: ", 0), 0u) << r.name;
    }
  }
  auto offer = evaluate_manifest(manifest("2.0.0", good).dump(), s);
  // Exact text: keys in alphabetical order, and neither the package URL nor the signature is
  // passed on.
  EXPECT_EQ(offer_json(offer), R"({"notes":"Faster captures","pub_date":"2026-12-01T10:00:00Z","version":"2.0.0"})");
  EXPECT_EQ(offer_json(std::nullopt), "null");
  // The notes are the publisher's text: quotes, line breaks and Korean reach the page as given.
  offer->notes = "빠른 캡처\n\"새\" 기능\t\x7f/";
  // Quote, newline and tab are escaped, while the Korean text, the 0x7f byte and the slash pass
  // through as they are.
  EXPECT_EQ(offer_json(offer),
            "{\"notes\":\"빠른 캡처\\n\\\"새\\\" 기능\\t\x7f/\",\"pub_date\":\"2026-12-01T10:00:00Z\",\"version\":\"2.0.0\"}");
  // A key setting that is no key refuses even a well-formed manifest.
  Settings broken = s;
  broken.public_key = "not a key";
  // The manifest is the one accepted above, so the key setting alone causes the refusal.
  EXPECT_NE(error_of([&] { evaluate_manifest(manifest("2.0.0", good).dump(), broken); }).find("public key"),
            std::string::npos);
}

TEST(SelfUpdateSignature, TheSignedFileMustBeThePackageOfThatVersion) {
  struct Row {
    const char* file;
    const char* version;
    bool bound;
  } rows[] = {
      {"lumivane_2.0.0_amd64.AppImage", "2.0.0", true},
      {"Lumivane-2.0.0.AppImage", "2.0.0", true},
      {"lumivane_v2.0.0.tar.gz", "v2.0.0", true},
      {"lumivane_v2.0.0.tar.gz", "2.0.0", true},
      {"2.0.0.AppImage", "2.0.0", true},
      {"lumivane_2.0.0-rc.1_amd64", "2.0.0-rc.1", true},
      {"lumivane_12.0.0_amd64.AppImage", "2.0.0", false},
      {"lumivane_2.0.0.1_amd64.AppImage", "2.0.0", false},
      {"lumivane_2.0.0+7_amd64.AppImage", "2.0.0", false},
      {"lumivane_2.0.0-rc.10_amd64", "2.0.0-rc.1", false},
      {"lumivane_x2.0.0_amd64.AppImage", "2.0.0", false},
      {"lumivane_1.9.0_amd64.AppImage", "2.0.0", false},
  };
  for (const auto& r : rows) {
    const std::string url = std::string("https://example.org/d/") + r.file;
    // URL and comment name the same file here, leaving the version as the only thing that can
    // fail. The trailing tab field checks that the name ends at the next tab.
    EXPECT_EQ(check_binding(std::string("timestamp:1\tfile:") + r.file + "\thashed", url, r.version).ok(), r.bound)
        << r.file << " " << r.version;
  }
  // A space belongs to the name; only a tab ends it.
  EXPECT_EQ(signed_file_name("timestamp:1718000000\tfile:a b.AppImage"), "a b.AppImage");
  EXPECT_EQ(signed_file_name("timestamp:1"), "");
  // The URL's name is read as the server reads it.
  EXPECT_TRUE(check_binding("timestamp:1\tfile:a b_2.0.0.AppImage", "https://x.org/a%20b_2.0.0.AppImage#top", "2.0.0"));
}

class SelfUpdateFetch : public ::testing::Test {
 protected:
  test::TempHome home;
  // Must stay declared before s, whose initializer reads it; members are initialized in
  // declaration order.
  KeyPair key;
  Settings s = settings_for(key);
  static json serve(const std::string& body) { return json::array({{{"status", 200}, {"body", body}}}); }
  std::optional<Offer> run(std::string& error) {
    std::optional<Offer> offer;
    // Overwrites error on every run, with an empty string on success, so one variable can serve
    // several runs in a test.
    error = error_of([&] { offer = check(s); });
    return offer;
  }
  // Sets only the host and the CA file. Other changes to s, such as a cleared key, survive this
  // call.
  void use(const test::LoopbackServer& srv) {
    s.host = "127.0.0.1:" + std::to_string(srv.port());
    s.ca_file = srv.cert();
  }
};

TEST_F(SelfUpdateFetch, ReadsTheManifestOverVerifiedHttps) {
  test::LoopbackServer srv(home.root() / "srv", serve(manifest("2.0.0", key.signature()).dump()), true);
  ASSERT_FALSE(srv.cert().empty());
  use(srv);
  std::string error;
  auto offer = run(error);
  ASSERT_TRUE(offer) << error;
  EXPECT_EQ(offer->version, "2.0.0");
  auto reqs = srv.requests();
  // One check makes exactly one request.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "GET");
  EXPECT_EQ(reqs[0]["path"], "/updater/latest.json");
  // "https://" before the host is accepted; the same manifest for an equal version offers nothing.
  s.host = "https://" + s.host;
  s.current_version = "2.0.0";
  EXPECT_FALSE(run(error));
  EXPECT_EQ(error, "");
}

TEST_F(SelfUpdateFetch, RefusedBeforeOrDuringTheFetch) {
  test::LoopbackServer plain(home.root() / "plain", serve(manifest("2.0.0", key.signature()).dump()));
  test::LoopbackServer tls(home.root() / "tls", serve(manifest("2.0.0", key.signature()).dump()), true);
  json big = manifest("2.0.0", key.signature());
  // The notes alone reach the cap, so the surrounding JSON pushes the body over it. The signature
  // is still good, leaving size as the only reason to refuse.
  big["notes"] = std::string(kMaxManifest, 'n');
  test::LoopbackServer oversized(home.root() / "big", serve(big.dump()), true);
  // The redirect leads to a server holding a valid manifest, so following it would produce an
  // offer, and its empty request list proves that it was never contacted.
  test::LoopbackServer redirect(home.root() / "redirect",
                                json::array({{{"status", 302}, {"location", plain.url("/updater/latest.json")}}}), true);
  std::string error;

  // A plain-http endpoint is refused without a request.
  s.host = "http://127.0.0.1:" + std::to_string(plain.port());
  EXPECT_FALSE(run(error));
  EXPECT_EQ(error, "updater: the update endpoint must use https, not plain http");
  EXPECT_TRUE(plain.requests().empty());

  // An https endpoint that redirects to plain http is refused at the redirect.
  use(redirect);
  EXPECT_FALSE(run(error));
  EXPECT_NE(error.find("Unknown Scheme"), std::string::npos) << error;
  EXPECT_TRUE(plain.requests().empty());

  // A manifest above the cap.
  use(oversized);
  EXPECT_FALSE(run(error));
  EXPECT_EQ(error, "updater: the manifest is larger than 262144 bytes");

  // A certificate that nothing trusts.
  use(tls);
  // Undoes half of use(): without the server's certificate as CA file the connection must fail.
  s.ca_file.clear();
  EXPECT_FALSE(run(error));
  EXPECT_NE(error.find("Connection Failed"), std::string::npos) << error;

  // No key: refused without a request; a host that is no host name too.
  use(tls);
  s.public_key.clear();
  EXPECT_FALSE(run(error));
  EXPECT_EQ(error, "updater: no update public key is set");
  s = settings_for(key);
  s.host = "127.0.0.1/evil?x=";
  EXPECT_FALSE(run(error));
  EXPECT_EQ(error, "updater: the update host setting is not a host name");
  // Also covers the untrusted certificate case above: no request got through there either.
  EXPECT_TRUE(tls.requests().empty());

  // Nothing configured: no request, and a failure rather than "no update", since nothing
  // was checked.
  s = settings_for(key);
  s.public_key.clear();
  EXPECT_FALSE(run(error));
  // Host and key are both absent, and the endpoint is the one reported.
  EXPECT_EQ(error, "updater: no update endpoint is set");
}

// The scripted body is an empty object, which would fail for having no version if it arrived in
// time. Expecting a network error instead shows that the 800 ms limit ended the wait.
TEST_F(SelfUpdateFetch, AStalledServerEndsAtTheTimeLimit) {
  test::LoopbackServer srv(home.root() / "srv",
                           json::array({{{"status", 200}, {"body", "{}"}, {"stall", 3600}}}), true);
  use(srv);
  s.timeout = std::chrono::milliseconds(800);
  std::string error;
  EXPECT_FALSE(run(error));
  EXPECT_NE(error.find("Network Error"), std::string::npos) << error;
}

TEST(SelfUpdateSettings, DeploymentSettingsComeFromTheEnvironment) {
  test::TempHome home;
  home.setenv(kHostVariable, "updates.example.org");
  // Not a usable key, but it is copied as given; a bad key is reported when a manifest is
  // evaluated, not when settings are read.
  home.setenv(kPublicKeyVariable, "KEY");
  home.setenv(kCaFileVariable, "/etc/ssl/extra.pem");
  auto s = deployment_settings();
  EXPECT_EQ(s.host, "updates.example.org");
  EXPECT_EQ(s.public_key, "KEY");
  EXPECT_EQ(s.ca_file, "/etc/ssl/extra.pem");
  EXPECT_EQ(endpoint_url(s), "https://updates.example.org/updater/latest.json");
  // Version and target come from the program, not from the three variables set above.
  EXPECT_EQ(s.current_version, "1.9.0");
  EXPECT_EQ(s.target, platform_target());
}

}  // namespace
}  // namespace lv::self_update
