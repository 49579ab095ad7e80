// The scheme rules without a display.
#include "webview/scheme_logic.h"

#include <gtest/gtest.h>

#include <atomic>

#include <mutex>

#include <filesystem>
#include <fstream>

#include "support/temp_home.h"
#include "webview/asset_file.h"
#include "webview/webkit_windows.h"

namespace lv::webview {
namespace {

namespace fs = std::filesystem;

// Exercises the decisions behind the app, ipc and asset schemes on plain values, with real files
// only where paths must be resolved or opened. Requests start from good_call, which
// check_ipc_request accepts with the key "key"; tests alter it and look at which alternative comes
// back, an ipc::Request to run or an HttpAnswer to send. The asset tests build a folder tree in a
// temporary home, grant parts of it to an AssetScope and ask about canonical paths. The body tests
// hand BodyParts::add its time and byte counts as arguments, so idle calls and size caps are
// reached without waiting or large buffers.
IpcInput good_call(std::string command = "get_settings") {
  IpcInput in;
  in.method = "POST";
  in.url = "ipc://localhost/" + command;
  in.headers = {{"origin", "lumivane://localhost"},
                {"lumivane-invoke-key", "key"},
                {"lumivane-callback", "1"},
                {"lumivane-error", "2"},
                {"content-type", "application/json"}};
  in.body = "{}";
  // The calling view's label and page address are fields of their own, apart from the headers that
  // come with the request.
  in.caller_label = "main";
  in.caller_page_url = "lumivane://localhost/?mode=toast";
  return in;
}

// The command arrives percent-encoded and is decoded once: %3A becomes ":" and %7C becomes "|".
// The x-caller header names editor_1, yet caller_label stays main: a header is handed on as data
// and has no say in who the caller is.
TEST(IpcRequest, AcceptedCallCarriesTheCallerViewNotTheRequest) {
  auto in = good_call("plugin%3Awindow%7Cclose");
  in.headers["x-caller"] = "editor_1";
  auto d = check_ipc_request(in, "key");
  auto* r = std::get_if<ipc::Request>(&d);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->command, "plugin:window|close");
  EXPECT_EQ(r->caller_label, "main");
  EXPECT_TRUE(r->json_body);
  EXPECT_EQ(r->headers.at("x-caller"), "editor_1");
}

// The content type is matched without regard to case, and it alone turns json_body off here, as
// the rest is the accepted call.
TEST(IpcRequest, OctetStreamBodyIsRaw) {
  auto in = good_call("complete_capture_rgba");
  in.headers["content-type"] = "Application/Octet-Stream";
  // The explicit length keeps the leading NUL; built from the bare literal, the body would be
  // empty and the size check below would prove nothing.
  in.body = std::string("\0\1\2", 3);
  auto d = check_ipc_request(in, "key");
  auto* r = std::get_if<ipc::Request>(&d);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->json_body);
  EXPECT_EQ(r->body.size(), 3u);
}

// One way to spoil an accepted call. The name becomes the test's suffix, so it must be unique and
// made of letters and digits; change is a plain function pointer, so its lambda can capture
// nothing.
struct Refused {
  const char* name;
  void (*change)(IpcInput&);
  int status;
  const char* text;
};

class IpcRefusal : public ::testing::TestWithParam<Refused> {};

// A single change is made to a call that otherwise passes, so the refusal can be put down to that
// change. Getting the HttpAnswer alternative means there is no ipc::Request left to dispatch.
TEST_P(IpcRefusal, IsAnsweredAndNeverDispatched) {
  auto in = good_call();
  GetParam().change(in);
  auto d = check_ipc_request(in, "key");
  auto* a = std::get_if<HttpAnswer>(&d);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->status, GetParam().status);
  // A find result of 0 means the body begins with the text; whatever follows it is not compared.
  EXPECT_EQ(a->body.find(GetParam().text), 0u) << a->body;
}

// A missing header is answered with 400, a present but wrong one with 403: compare NoOrigin with
// ForeignOrigin and NoKey with WrongKey. LookalikeHost begins with the right host name, so
// comparing prefixes would let it through. TooLarge is told by the flag alone, the body still
// being "{}". BadEscape ends after one hex digit, and NulInName is a well-formed escape whose
// decoded byte is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, IpcRefusal,
    ::testing::Values(
        Refused{"NotOurView", [](IpcInput& i) { i.caller_label.reset(); }, 403, "forbidden"},
        Refused{"ForeignPage", [](IpcInput& i) { i.caller_page_url = "https://evil.example/"; },
                403, "forbidden"},
        Refused{"LookalikeHost",
                [](IpcInput& i) { i.caller_page_url = "lumivane://localhost.evil/"; }, 403,
                "forbidden"},
        Refused{"UnparsablePage", [](IpcInput& i) { i.caller_page_url = "::::"; }, 403,
                "forbidden"},
        Refused{"ForeignOrigin", [](IpcInput& i) { i.headers["origin"] = "null"; }, 403,
                "forbidden"},
        Refused{"WrongKey", [](IpcInput& i) { i.headers["lumivane-invoke-key"] = "nope"; }, 403,
                "forbidden"},
        Refused{"Get", [](IpcInput& i) { i.method = "GET"; }, 405,
                "only POST and OPTIONS are allowed"},
        Refused{"NoKey", [](IpcInput& i) { i.headers.erase("lumivane-invoke-key"); }, 400,
                "missing lumivane-invoke-key header"},
        Refused{"NoCallback", [](IpcInput& i) { i.headers.erase("lumivane-callback"); }, 400,
                "missing lumivane-callback header"},
        Refused{"NoOrigin", [](IpcInput& i) { i.headers.erase("origin"); }, 400,
                "missing origin header"},
        Refused{"TooLarge", [](IpcInput& i) { i.body_too_large = true; }, 413,
                "request body too large"},
        Refused{"NoCommand", [](IpcInput& i) { i.url = "ipc://localhost/"; }, 400,
                "missing command name"},
        Refused{"BadEscape", [](IpcInput& i) { i.url = "ipc://localhost/a%2"; }, 400,
                "invalid command name"},
        Refused{"NulInName", [](IpcInput& i) { i.url = "ipc://localhost/a%00b"; }, 400,
                "invalid command name"}),
    [](const auto& info) { return std::string(info.param.name); });

// A preflight only names the headers the real request will bring, so the invoke key and callback
// are absent here and must not be demanded. The asked list comes back unchanged as the allowed
// one, and 204 goes with an answer that has no body.
TEST(IpcRequest, PreflightFromTheAppOriginAllowsTheAskedHeaders) {
  auto in = good_call();
  in.method = "OPTIONS";
  in.headers = {{"origin", "lumivane://localhost"},
                {"access-control-request-headers", "content-type,x-width,lumivane-invoke-key"}};
  auto d = check_ipc_request(in, "key");
  auto* a = std::get_if<HttpAnswer>(&d);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->status, 204);
  EXPECT_EQ(a->header("access-control-allow-origin"), "lumivane://localhost");
  EXPECT_EQ(a->header("access-control-allow-headers"), "content-type,x-width,lumivane-invoke-key");
  EXPECT_EQ(a->header("access-control-allow-methods"), "POST, OPTIONS");
}

TEST(IpcAnswer, StatusHeaderTellsOkFromError) {
  auto ok = ipc_answer(ipc::Response::json("{\"a\":1}"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("lumivane-status"), "ok");
  EXPECT_EQ(ok.header("access-control-allow-origin"), "lumivane://localhost");
  // Script reading an answer across origins sees a custom header only if it is exposed; without
  // this the page could not read the status header.
  EXPECT_EQ(ok.header("access-control-expose-headers"), "Lumivane-Status");
  auto err = ipc_answer(ipc::Response::error("E_CAPTURE_BUSY"));
  EXPECT_EQ(err.status, 400);
  // Read here with capitals and above in lower case: header() finds a name in either spelling.
  EXPECT_EQ(err.header("Lumivane-Status"), "error");
  EXPECT_EQ(err.content_type, "text/plain");
  EXPECT_EQ(err.body, "E_CAPTURE_BUSY");
}

// Both the root and an empty path lead to the entry page, while other paths stay as they are. The
// mode sits in the query, which split_url separates, so the path looked up for the archive page is
// still "/".
TEST(AppScheme, RootAndModesAnswerTheEntryPage) {
  EXPECT_EQ(app_asset_path("/"), "/index.html");
  EXPECT_EQ(app_asset_path(""), "/index.html");
  EXPECT_EQ(app_asset_path("/assets/a.js"), "/assets/a.js");
  auto p = split_url("lumivane://localhost/?mode=archive");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->path, "/");
  EXPECT_EQ(p->query, "mode=archive");
  auto a = app_scheme_answer(p->path);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.content_type.rfind("text/html", 0), 0u);
  auto csp = a.header("content-security-policy");
  ASSERT_TRUE(csp);
  // Only the start of the policy is compared here; the next test pins the full text for a given
  // list of hashes.
  EXPECT_EQ(csp->rfind("default-src 'self'; img-src 'self' asset: data: blob:;", 0), 0u) << *csp;
  EXPECT_EQ(app_scheme_answer("/nope.js").status, 404);
}

// The hash is passed in with its quotes and lands in script-src directly after 'self'. Comparing
// one whole string also catches a directive that moved or a separator that changed.
TEST(AppScheme, PolicyHasTenDirectivesInOrderWithTheHashes) {
  auto csp = content_security_policy({"'sha256-AAA='"});
  EXPECT_EQ(csp,
            "default-src 'self'; img-src 'self' asset: data: blob:; media-src 'self' asset: blob:; "
            "style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-AAA='; "
            "connect-src 'self' ipc: asset:; font-src 'self' data:; object-src 'none'; "
            "base-uri 'self'; frame-src 'none'");
}

// Of the three elements, the first has a src and is passed over. The upper-case tag and the one
// with a blank before ">" must still be found, which gives the two hashes, in page order.
TEST(AppScheme, HashesOnlyInlineScripts) {
  auto h = inline_script_hashes(
      "<script type=\"module\" src=\"/a.js\"></script><SCRIPT>x=1</SCRIPT><script >y</script>");
  ASSERT_EQ(h.size(), 2u);
  // The digest covers exactly the text between the tags; one more blank or line break would give
  // another hash, and the browser would refuse the script.
  EXPECT_EQ(h[0], sha256_source("x=1"));
  // Known digest of the empty text.
  EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(Urls, AppOriginOnly) {
  EXPECT_TRUE(is_app_url("lumivane://localhost/"));
  EXPECT_TRUE(is_app_url("LUMIVANE://LOCALHOST/?mode=toast"));
  EXPECT_TRUE(is_app_url("lumivane://localhost"));
  EXPECT_FALSE(is_app_url("lumivane://other/"));
  EXPECT_FALSE(is_app_url("lumivane://localhost@evil/"));
  EXPECT_FALSE(is_app_url("https://localhost/"));
  EXPECT_FALSE(is_app_url("about:blank"));
  EXPECT_FALSE(is_app_url(""));
}

// One leading slash belongs to the URL and is taken off; what remains, once decoded, must be an
// absolute path. So /%2Fhome becomes /home and //tmp/a becomes /tmp/a, while /relative leaves
// "relative" and gives nothing. A decoded NUL or a broken escape gives nothing either.
TEST(AssetScheme, PathFromUrl) {
  EXPECT_EQ(asset_file_from_url_path("/%2Fhome%2Fu%2F%EC%82%AC%EC%A7%84%201.png"),
            fs::path("/home/u/사진 1.png"));
  EXPECT_EQ(asset_file_from_url_path("//tmp/a"), fs::path("/tmp/a"));
  EXPECT_EQ(asset_file_from_url_path("/relative"), std::nullopt);
  EXPECT_EQ(asset_file_from_url_path("/%2Fa%00b"), std::nullopt);
  EXPECT_EQ(asset_file_from_url_path("/%zz"), std::nullopt);
}

TEST(AssetScheme, ScopeResolvesLinksAndNeighbours) {
  test::TempHome home;
  auto root = home.root();
  fs::create_directories(root / "allowed/sub");
  // Shares the text "allowed" with the granted folder, so it catches a comparison by characters
  // instead of whole path components.
  fs::create_directories(root / "allowed-sibling");
  test::write_file(root / "allowed/sub/a.png", "x");
  test::write_file(root / "allowed-sibling/b.png", "x");
  test::write_file(root / "secret.txt", "x");
  test::write_file(root / "one.txt", "x");
  fs::create_symlink(root / "secret.txt", root / "allowed/link.txt");
  AssetScope scope;
  scope.allow_dir(root / "allowed");
  scope.allow_file(root / "one.txt");
  // Granting a folder that does not exist is accepted and leaves the other grants working.
  scope.allow_dir(root / "not-there-yet");
  // The scope is asked about resolved paths: links and ".." are gone before the check, so the
  // answer is about the real file. fs::canonical throws for a missing path, so each file asked
  // about must exist.
  auto c = [](const fs::path& p) { return fs::canonical(p); };
  EXPECT_TRUE(scope.allows(c(root / "allowed/sub/a.png")));
  EXPECT_TRUE(scope.allows(c(root / "one.txt")));
  EXPECT_FALSE(scope.allows(c(root / "allowed-sibling/b.png")));
  EXPECT_FALSE(scope.allows(c(root / "allowed/link.txt")));  // resolves to secret.txt
  EXPECT_FALSE(scope.allows(c(root / "allowed/sub/../../secret.txt")));
  EXPECT_FALSE(scope.allows(c(root / "allowed")));  // the folder itself is no file
}

// The save folder is asked for at each check: a change of the setting moves the scope.
TEST(AssetScheme, AFolderNamedAtEachCheckFollowsItsSource) {
  test::TempHome home;
  auto root = home.root();
  test::write_file(root / "shots/a.png", "x");
  test::write_file(root / "other/b.png", "x");
  std::mutex m;
  fs::path current = root / "shots";
  AssetScope scope;
  scope.allow_files_in(
      [&] {
        // The callback takes the mutex that guards the writes below. Each of those writes sits in
        // a block of its own, because calling allows with the lock still held would make this
        // thread lock it twice.
        std::lock_guard<std::mutex> l(m);
        return current;
      },
      {".png"});
  auto allows = [&](const char* f) { return scope.allows(fs::canonical(root / f)); };
  EXPECT_TRUE(allows("shots/a.png"));
  EXPECT_EQ(scope.kind_of(fs::canonical(root / "shots/a.png")), AssetKind::image);
  EXPECT_FALSE(allows("other/b.png"));
  {
    std::lock_guard<std::mutex> l(m);
    current = root / "other";
  }
  // The same path was allowed a moment ago; the refusal shows that no earlier answer or folder is
  // kept.
  EXPECT_FALSE(allows("shots/a.png"));
  EXPECT_TRUE(allows("other/b.png"));
  // Neither value may grant anything: an empty folder must not count as a match for everything,
  // and the relative "other" must not match the absolute folder of that name.
  for (fs::path none : {fs::path(), fs::path("other")}) {  // none, or not absolute
    {
      std::lock_guard<std::mutex> l(m);
      current = none;
    }
    EXPECT_FALSE(allows("other/b.png")) << none;
  }
}

// The save folder may be any folder of the user's: of what it holds, only the files the
// program puts there are read (its captures and recordings, by type), nothing beside them.
TEST(AssetScheme, OfTheSaveFolderOnlyTheProgramsKindsOfFileDirectlyInIt) {
  test::TempHome home;
  auto root = home.root();
  const fs::path saves = root / "saves";
  // The odd names each probe one rule: MP4 and gif are granted below in the opposite case, "png"
  // is a whole name and no extension, and sub/deep.png has a granted type but lies one level too
  // deep.
  for (const char* f : {"saves/Lumivane-20261201-101010.png", "saves/clip.MP4", "saves/loop.gif", "saves/notes.txt",
                        "saves/.bashrc", "saves/key.pem", "saves/png", "saves/sub/deep.png", "outside.png"})
    test::write_file(root / f, "x");
  // Both links carry a granted extension and lie directly in the folder. Resolved, they become
  // /etc/passwd and outside.png beside the folder, so neither is in it any more.
  fs::create_symlink("/etc/passwd", saves / "passwd.png");
  fs::create_symlink(root / "outside.png", saves / "outside-link.png");
  AssetScope scope;
  scope.allow_files_in([&] { return saves; }, {".png", ".GIF", ".mp4"});
  auto kind = [&](const fs::path& f) { return scope.kind_of(fs::canonical(f)); };
  EXPECT_EQ(kind(saves / "Lumivane-20261201-101010.png"), AssetKind::image);
  EXPECT_EQ(kind(saves / "clip.MP4"), AssetKind::video);
  EXPECT_EQ(kind(saves / "loop.gif"), AssetKind::image);
  for (const char* f : {"notes.txt", ".bashrc", "key.pem", "png", "sub/deep.png", "passwd.png", "outside-link.png"})
    EXPECT_EQ(kind(saves / f), std::nullopt) << f;
  EXPECT_EQ(kind(saves), std::nullopt);  // the folder itself is no file
}

// Whether a request is for the save folder is settled by the file's type and folder before
// the folder's own checks run (they read the user's folder settings several times): a
// thumbnail, a file of another type or one elsewhere costs none of them, nor even the
// folder's name for the first two.
TEST(AssetScheme, TheSaveFoldersChecksRunOnlyForAFileOfItsTypesDirectlyInIt) {
  test::TempHome home;
  auto root = home.root();
  for (const char* f : {"saves/a.png", "saves/notes.txt", "saves/sub/deep.png", "thumbs/t.png", "other/b.png"})
    test::write_file(root / f, "x");
  const fs::path saves = root / "saves";
  // named counts how often the scope asks for the folder, vetted how often it runs the folder's
  // checks; usable is the answer those checks give.
  std::atomic<int> named{0}, vetted{0};
  std::atomic<bool> usable{true};
  AssetScope scope;
  scope.allow_dir(root / "thumbs", AssetKind::thumbnail);
  scope.allow_files_in(
      [&] {
        ++named;
        return saves;
      },
      {".png"},
      [&](const fs::path& folder) {
        // The checks must be handed the very folder just named, so that the folder vetted and the
        // folder compared are the same.
        EXPECT_EQ(folder, saves);
        ++vetted;
        return usable.load();
      });
  auto kind = [&](const char* f) { return scope.kind_of(fs::canonical(root / f)); };
  EXPECT_EQ(kind("thumbs/t.png"), AssetKind::thumbnail);
  EXPECT_EQ(kind("saves/notes.txt"), std::nullopt);
  EXPECT_EQ(named.load(), 0);
  // Both files have the granted type, so the folder's name may be asked for now and named is no
  // longer asserted. Their parent folders differ from saves, which settles them before vetting.
  EXPECT_EQ(kind("other/b.png"), std::nullopt);
  EXPECT_EQ(kind("saves/sub/deep.png"), std::nullopt);
  EXPECT_EQ(vetted.load(), 0);
  EXPECT_EQ(kind("saves/a.png"), AssetKind::image);
  EXPECT_EQ(vetted.load(), 1);
  // A folder that fails its checks now serves nothing.
  usable = false;
  EXPECT_EQ(kind("saves/a.png"), std::nullopt);
  // The count goes from 1 to 2: an earlier yes is not remembered, so a folder that turns unusable
  // stops being served at the next request.
  EXPECT_EQ(vetted.load(), 2);
}

// Between the check of a file and its opening, a folder in its path or the file itself is
// swapped for a link to a file outside the scope: what is served is never that file.
TEST(AssetScheme, ASwapBetweenTheCheckAndTheOpenServesNothingOutsideTheScope) {
  // Each swap is a captureless function given the root, so the same steps can run on a fresh tree
  // for each case.
  struct Case {
    const char* what;
    void (*swap)(const fs::path& root);
  } cases[] = {
      {"the folder becomes a link",
       [](const fs::path& root) {
         // The path's text stays valid and its last component is still a regular file, so refusing
         // a link only at the end of the path would miss this one.
         fs::rename(root / "lib", root / "lib.old");
         fs::create_directory_symlink(root / "secret", root / "lib");
       }},
      {"the file becomes a link",
       [](const fs::path& root) {
         fs::remove(root / "lib/a.png");
         fs::create_symlink(root / "secret/a.png", root / "lib/a.png");
       }},
      {"another file in its place",
       [](const fs::path& root) {
         // No link is involved and the new file lies in the allowed folder, so only noticing that
         // it is not the file that was checked can refuse it. The old file is renamed rather than
         // removed: while it exists, the copy cannot receive its inode number.
         fs::rename(root / "lib/a.png", root / "lib/a.old");
         fs::copy_file(root / "secret/a.png", root / "lib/a.png");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, because a swap leaves the tree changed and the next case needs the
    // original lib/a.png.
    test::TempHome home;
    const fs::path root = home.root();
    test::write_file(root / "lib/a.png", "mine");
    test::write_file(root / "secret/a.png", "secret");
    AssetScope scope;
    scope.allow_dir(root / "lib");
    // Unswapped, the file is served.
    auto plain = read_asset(scope, root / "lib/a.png", "GET", std::string("bytes=0-"), {});
    // An open range over the four bytes still counts as a range request, hence 206 and not 200.
    // This also shows that a later 403 comes from the swap and not from the grant.
    EXPECT_EQ(plain.answer.status, 206);
    EXPECT_EQ(plain.answer.body, "mine");
    AssetReadOptions swap_first;
    // The hook runs after the path is resolved and allowed and before the file is opened, so the
    // swap lands in that gap each time, with no racing thread.
    swap_first.before_open = [&](const fs::path& checked) {
      EXPECT_EQ(checked, fs::canonical(root / "lib/a.png"));
      c.swap(root);
    };
    auto swapped = read_asset(scope, root / "lib/a.png", "GET", std::string("bytes=0-"), {}, swap_first);
    // A result can carry an open descriptor, which is the caller's to close; a negative value
    // means there is none.
    if (swapped.fd >= 0) ::close(swapped.fd);
    EXPECT_NE(swapped.answer.body, "secret");
    EXPECT_EQ(swapped.answer.status, 403);
  }
}

// A folder granted without a kind leaves the choice to the file's extension, in either case, and
// so does a single granted file. Caps depend on the kind alone, so the kind found here also
// decides how large a file may be.
TEST(AssetScheme, EachFileHasTheKindOfItsFolderOrItsNameAndTheCapOfThatKind) {
  test::TempHome home;
  auto root = home.root();
  for (const char* f : {"lib/a.png", "lib/b.MP4", "lib/c.gif", "lib/thumbs/u.jpg", "lib/thumbs/v.mp4", "one.webm"})
    test::write_file(root / f, "x");
  AssetScope scope;
  scope.allow_dir(root / "lib");
  scope.allow_dir(root / "lib/thumbs", AssetKind::thumbnail);
  scope.allow_file(root / "one.webm");
  auto kind = [&](const char* f) { return scope.kind_of(fs::canonical(root / f)); };
  EXPECT_EQ(kind("lib/a.png"), AssetKind::image);
  EXPECT_EQ(kind("lib/b.MP4"), AssetKind::video);
  EXPECT_EQ(kind("lib/c.gif"), AssetKind::image);
  // The innermost folder decides, whatever the name says.
  EXPECT_EQ(kind("lib/thumbs/u.jpg"), AssetKind::thumbnail);
  // lib and lib/thumbs both contain this file; going by lib or by the extension would make it a
  // video and give it the larger cap.
  EXPECT_EQ(kind("lib/thumbs/v.mp4"), AssetKind::thumbnail);
  EXPECT_EQ(kind("one.webm"), AssetKind::video);
  EXPECT_LT(asset_size_cap(AssetKind::thumbnail), asset_size_cap(AssetKind::image));
  EXPECT_LT(asset_size_cap(AssetKind::image), asset_size_cap(AssetKind::video));
  // The shift gives 2 * 1073741824 = 2147483648, the size in the message; the ull suffix keeps it
  // from overflowing a 32-bit int.
  auto refused = asset_too_large(AssetKind::thumbnail, 2ull << 30);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "file too large for a thumbnail: 2147483648 bytes, at most 8388608");
}

TEST(AssetScheme, Ranges) {
  using R = ByteRange;
  auto range = [](std::string_view h, std::uint64_t size) { return parse_range(h, size); };
  // Returns false when the variant holds another alternative, so a refused or ignored range fails
  // the expectation instead of being read as one.
  auto is = [](auto v, R want) {
    auto* r = std::get_if<R>(&v);
    return r && r->start == want.start && r->end == want.end;
  };
  // Both ends are inclusive: 0-99 is 100 bytes, and the last byte of a 1000-byte file is 999.
  EXPECT_TRUE(is(range("bytes=0-99", 1000), R{0, 99}));
  EXPECT_TRUE(is(range("bytes=900-", 1000), R{900, 999}));
  // A suffix counts from the end: 1000 - 100 = 900. One longer than the file starts at 0 instead
  // of wrapping below it, and an end past the file is cut to 999.
  EXPECT_TRUE(is(range("bytes=-100", 1000), R{900, 999}));
  EXPECT_TRUE(is(range("bytes=-5000", 1000), R{0, 999}));
  EXPECT_TRUE(is(range("bytes=10-5000", 1000), R{10, 999}));
  // A well-formed range that starts at or past the end has no byte to give. In an empty file that
  // already holds for offset 0.
  EXPECT_TRUE(std::holds_alternative<RangeUnsatisfiable>(range("bytes=1000-", 1000)));
  EXPECT_TRUE(std::holds_alternative<RangeUnsatisfiable>(range("bytes=0-", 0)));
  // Reversed ends, several ranges, another unit and a start that is no number are told apart from
  // an unsatisfiable range: monostate means there is no usable range at all.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(range("bytes=5-1", 1000)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(range("bytes=0-1,5-6", 1000)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(range("items=0-1", 1000)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(range("bytes=x-1", 1000)));
}

TEST(Events, PayloadIsReencodedNeverSpliced) {
  auto s = event_delivery_script("capture-indexed", R"({"t":"</script>\u2028","n":1})", "");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->find("\xe2\x80\xa8"), std::string::npos);  // U+2028 escaped
  EXPECT_NE(s->find("\\u2028"), std::string::npos);
  EXPECT_NE(s->find(R"("event":"capture-indexed")"), std::string::npos);
  // This text would close the call and start another if it were pasted into the script. It is not
  // valid JSON, so no script is made.
  EXPECT_EQ(event_delivery_script("x", "1); alert(1); (", ""), std::nullopt);
  // A payload nested beyond the limit is refused, not written out recursively.
  EXPECT_EQ(event_delivery_script("x", std::string(100000, '[') + std::string(100000, ']'), ""),
            std::nullopt);
  // A depth of 128 must still be written, which keeps the limit from being set too low for this
  // payload.
  EXPECT_TRUE(event_delivery_script("x", std::string(128, '[') + std::string(128, ']'), ""));
  EXPECT_EQ(event_delivery_script("bad name", "null", ""), std::nullopt);
  EXPECT_EQ(event_delivery_script("", "null", ""), std::nullopt);
  // The third argument names the window meant and goes into the script as its target.
  auto to = event_delivery_script("toast-refresh", "null", "toast_1");
  ASSERT_TRUE(to);
  EXPECT_NE(to->find(R"("target":"toast_1")"), std::string::npos);
  // The whole script: members by name, everything from U+007F up escaped.
  EXPECT_EQ(event_delivery_script("recording-failed", R"({"stage":"init","error":"é\u2028","file_path":"/v/캡처.mp4"})",
                                  "main"),
            R"(window.__lumivane_deliver&&window.__lumivane_deliver({"event":"recording-failed",)"
            R"("payload":{"error":"\u00e9\u2028","file_path":"/v/\ucea1\ucc98.mp4","stage":"init"},"target":"main"});)");
}

// A label may use letters and digits of other scripts, such as Hangul, Cyrillic or an Arabic-Indic
// digit, but no blank, dot, quote, emoji or malformed UTF-8. Event names are held tighter: é
// passes as a label and fails as an event, and the empty text is a valid label but no event name.
TEST(Labels, Rules) {
  for (auto ok : {"main", "overlay_main", "editor_3", "a-b/c:d", "", "é", "편집기_창2", "окно-٣"})
    EXPECT_TRUE(valid_window_label(ok)) << ok;
  for (auto bad : {"a b", "a.b", "a\"b", "창 1", "\xff\xfe", "a\u00a0b", "😀"})
    EXPECT_FALSE(valid_window_label(bad)) << bad;
  for (auto ok : {"toast-refresh", "a:b/c_d"}) EXPECT_TRUE(platform::valid_event_name(ok));
  for (auto bad : {"", "é", "a b"}) EXPECT_FALSE(platform::valid_event_name(bad));
}

// ---- bodies in parts -----------------------------------------------------------------

std::vector<BodyBlock> block_of(const std::string& text) {
  // The array has no terminator; its length travels beside it, so the block can hold NUL bytes.
  BodyBlock b{std::make_unique<char[]>(text.size()), text.size()};
  std::copy(text.begin(), text.end(), b.data.get());
  std::vector<BodyBlock> v;
  // Moved in because a braced list of elements would have to copy the block.
  v.push_back(std::move(b));
  return v;
}

// Headers of one part, with the position as "index/count" counted from 0. Calls made with the
// default id share it on purpose, so tests can tell whether the window keeps them apart.
std::map<std::string, std::string> part(const std::string& index_count, const std::string& call = "7") {
  return {{"lumivane-part", index_count}, {"lumivane-call", call}, {"x-width", "2"}};
}

std::string joined(const std::vector<BodyBlock>& blocks) {
  std::string out;
  // Appends by stored size, not up to a NUL, and in vector order, so a misplaced block shows in
  // the text.
  for (const auto& b : blocks) out.append(b.data.get(), b.size);
  return out;
}

using Kind = BodyParts::Outcome::Kind;

// The two windows' parts are interleaved under the same id 7. Mixing them up would give a wrong
// text or a skipped index.
TEST(BodyParts, PartsInOrderMakeTheWholeBodyPerWindowAndCall) {
  BodyParts parts;
  auto t = std::chrono::steady_clock::now();
  EXPECT_EQ(parts.add("main", part("0/3"), block_of("ab"), 2, t).kind, Kind::Stored);
  // Another window's call of the same id is a call of its own.
  EXPECT_EQ(parts.add("editor_1", part("0/2"), block_of("xy"), 2, t).kind, Kind::Stored);
  EXPECT_EQ(parts.add("main", part("1/3"), block_of("cd"), 2, t).kind, Kind::Stored);
  // The part with index count - 1 completes the call and hands over all the blocks, 2 + 2 + 1 = 5
  // bytes; nothing of the call stays pending afterwards.
  auto whole = parts.add("main", part("2/3"), block_of("e"), 1, t);
  ASSERT_EQ(whole.kind, Kind::Whole);
  EXPECT_EQ(joined(whole.blocks), "abcde");
  EXPECT_EQ(whole.total, 5u);
  auto other = parts.add("editor_1", part("1/2"), block_of("z"), 1, t);
  ASSERT_EQ(other.kind, Kind::Whole);
  EXPECT_EQ(joined(other.blocks), "xyz");
  EXPECT_EQ(parts.pending(), 0u);
}

TEST(BodyParts, BadOrMissingPartsAreRefusedAndTheCallIsGivenUp) {
  auto t = std::chrono::steady_clock::now();
  struct Case {
    std::vector<std::string> parts;  // "index/count" in the order they come
    int status;                      // of the last one
  };
  // In the third row the repeated 0/3 throws away what was stored, so 2/3 then lacks part 1. The
  // malformed rows cover a sign, a trailing blank, a letter, and an index of eleven digits that is
  // beyond 32 bits.
  for (const Case& c : std::vector<Case>{
           {{"1/2"}, 400},                 // no first part
           {{"0/3", "2/3"}, 400},          // one skipped
           {{"0/3", "0/3", "2/3"}, 400},   // a first part again starts over
           {{"0/3", "1/4"}, 400},          // another count
           {{"0/1"}, 400},                 // one part is no parts
           {{"2/2"}, 400},                 // index past the count
           {{"0/x"}, 400},
           {{"-1/2"}, 400},
           {{"0/2 "}, 400},
           {{"12345678901/2"}, 400},
       }) {
    BodyParts parts;
    BodyParts::Outcome last;
    // Only the last outcome is kept: earlier parts may well be stored, and the row is about the
    // part that breaks the sequence.
    for (const auto& p : c.parts) last = parts.add("main", part(p), block_of("a"), 1, t);
    SCOPED_TRACE(c.parts.back());
    ASSERT_EQ(last.kind, Kind::Refused);
    EXPECT_EQ(last.refusal.status, c.status);
    // A refusal also drops the parts stored before it, so a broken call cannot go on holding its
    // share of the body cap.
    EXPECT_EQ(parts.pending(), 0u);
  }
  BodyParts parts;
  // The part header is valid but there is no call id, without which parts cannot be assigned to a
  // call.
  EXPECT_EQ(parts.add("main", {{"lumivane-part", "0/2"}}, block_of("a"), 1, t).refusal.body,
            "invalid body part headers");
  EXPECT_EQ(parts.add("main", part("0/2", std::string(65, 'c')), block_of("a"), 1, t).kind, Kind::Refused);
}

TEST(BodyParts, TheBodyCapCountsEveryCallInPartsAndIdleCallsAreLetGo) {
  BodyParts parts;
  auto t = std::chrono::steady_clock::now();
  // The byte count given to add is what is charged, not the one-byte blocks, so the cap is reached
  // without allocating it.
  const std::uint64_t half = kMaxIpcBody / 2;
  EXPECT_EQ(parts.add("main", part("0/9", "1"), block_of("a"), half, t).kind, Kind::Stored);
  EXPECT_EQ(parts.add("main", part("0/9", "2"), block_of("b"), half, t).kind, Kind::Stored);
  auto headers = part("1/9", "2");
  headers["origin"] = std::string(kAppOrigin);
  // Calls 1 and 2 have used up the cap with half each, so even one byte more is refused.
  auto over = parts.add("main", headers, block_of("c"), 1, t);
  ASSERT_EQ(over.kind, Kind::Refused);
  EXPECT_EQ(over.refusal.status, 413);
  // With the transport's headers: the page reads the text, not a failed load.
  EXPECT_EQ(over.refusal.body, "request body too large");
  EXPECT_EQ(over.refusal.header("Access-Control-Allow-Origin"), std::optional<std::string>(std::string(kAppOrigin)));
  EXPECT_EQ(over.refusal.header(kHeaderStatus), std::optional<std::string>("error"));
  // Call 2, whose part went over, is given up; call 1 did nothing wrong and stays.
  EXPECT_EQ(parts.pending(), 1u);
  // The first call's page went away: after the idle time its bytes no longer count.
  auto later = t + BodyParts::kPartsIdle + std::chrono::seconds(1);
  // Half the cap plus one byte fits only if call 1's half has been released; were it still
  // counted, this part would be refused too.
  EXPECT_EQ(parts.add("main", part("0/2", "3"), block_of("d"), half + 1, later).kind, Kind::Stored);
  EXPECT_EQ(parts.pending(), 1u);
  // Call 1 has been forgotten, so its second part now arrives without a first one.
  EXPECT_EQ(parts.add("main", part("1/9", "1"), block_of("e"), 1, later).kind, Kind::Refused);
}

// Parts each under a command's cap that pass it together: the call is refused with the
// command's own text at the part that passes it, and let go.
TEST(BodyParts, ACommandsCapCountsAllTheCallsParts) {
  BodyParts parts;
  auto t = std::chrono::steady_clock::now();
  const std::string refusal = "update_settings: the request is too large (at most 10 bytes)";
  EXPECT_EQ(parts.add("main", part("0/3"), block_of("aaaa"), 4, t, 10, refusal).kind, Kind::Stored);
  EXPECT_EQ(parts.add("main", part("1/3"), block_of("bbbb"), 4, t, 10, refusal).kind, Kind::Stored);
  // 4 + 4 = 8 is within the cap of 10, and these 3 bytes make 11. Checking each part by itself
  // would have let all of them through.
  auto over = parts.add("main", part("2/3"), block_of("ccc"), 3, t, 10, refusal);
  ASSERT_EQ(over.kind, Kind::Refused);
  EXPECT_EQ(over.refusal.status, 413);
  EXPECT_EQ(over.refusal.body, refusal);
  EXPECT_EQ(parts.pending(), 0u);
  // At the cap it is whole.
  EXPECT_EQ(parts.add("main", part("0/2", "2"), block_of("aaaaa"), 5, t, 10, refusal).kind, Kind::Stored);
  // 5 + 5 = 10 equals the cap, which is therefore inclusive. The refused call above left nothing
  // behind that counts here.
  EXPECT_EQ(parts.add("main", part("1/2", "2"), block_of("bbbbb"), 5, t, 10, refusal).kind, Kind::Whole);
}

}  // namespace
}  // namespace lv::webview
