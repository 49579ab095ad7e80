/*
 * Checks where the program's folders and files end up and on what terms they are created. Each
 * Paths test opens a TempHome, then changes variables or plants files, links or pipes before
 * asking for a path. Answers follow the current environment, while the private temporary root is
 * made once and kept as long as it is still a real folder. The Environment tests cover the rules
 * for setting variables, first against a map and then with the program's own list.
 */
#include "core/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/environment.h"
#include "support/temp_home.h"

namespace lv {
namespace {

TEST(Paths, FoldersFollowHomeAndXdgVariables) {
  test::TempHome home;
  auto r = home.root();
  EXPECT_EQ(paths::logs_dir(), r / ".local/state/Lumivane/logs");
  EXPECT_EQ(*paths::app_config_dir(), r / ".config/Lumivane");
  EXPECT_EQ(paths::db_dir(), r / ".local/share/Lumivane/DB");
  EXPECT_EQ(paths::capture_temp_dir(), r / ".cache/screen-capture-tool/temp");
  home.setenv("XDG_STATE_HOME", std::nullopt);
  EXPECT_EQ(paths::logs_dir(), r / ".local/state/Lumivane/logs");
  // A relative value is passed over in favour of the default under HOME, so the log folder does
  // not depend on the working directory.
  home.setenv("XDG_STATE_HOME", "relative/ignored");
  EXPECT_EQ(paths::logs_dir(), r / ".local/state/Lumivane/logs");
}

TEST(Paths, WithoutAnyHomeLogsGoToAPrivateFolderNobodyCanMakeFirst) {
  test::TempHome home;
  auto tmp = home.root() / "tmp";
  std::filesystem::create_directories(tmp);
  home.setenv("TMPDIR", tmp.string());
  home.setenv("HOME", std::nullopt);
  home.setenv("XDG_STATE_HOME", std::nullopt);
  home.setenv("XDG_CONFIG_HOME", std::nullopt);
  // The old predictable name, made first by someone else, changes nothing.
  const std::string predictable = "lumivane-" + std::to_string(::getuid());
  std::filesystem::create_directories(tmp / predictable);
  ::chmod((tmp / predictable).c_str(), 0777);
  auto logs = paths::logs_dir();
  ASSERT_FALSE(logs.empty());
  auto root = logs.parent_path();
  EXPECT_EQ(logs.filename(), "logs");
  EXPECT_EQ(root.parent_path(), tmp);
  EXPECT_TRUE(root.filename().string().starts_with(predictable + "-")) << root;
  // The 7 is the dash plus six more characters after the predictable part.
  EXPECT_EQ(root.filename().string().size(), predictable.size() + 7);
  EXPECT_FALSE(paths::app_config_dir().has_value());
  struct stat st {};
  // lstat looks at the entry itself, so a symlink to a suitable folder would not pass for one.
  ASSERT_EQ(::lstat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  // One folder for the whole process.
  EXPECT_EQ(paths::logs_dir(), logs);
  EXPECT_EQ(paths::private_temp_root(), root);

  // Swapped for a symlink behind our back: never followed, a fresh folder is made instead.
  std::filesystem::remove_all(root);
  // The link leads to a real folder, so a check that followed links would wrongly keep using this
  // path.
  std::filesystem::create_directory_symlink(home.root(), root);
  auto again = paths::private_temp_root();
  EXPECT_NE(again, root);
  ASSERT_EQ(::lstat(again.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(Paths, SpecialFoldersReadUserDirsWithHomeFallback) {
  test::TempHome home;
  EXPECT_EQ(paths::special_dir(paths::Special::Pictures), home.root() / "Pictures");
  // Written after the first lookup, so the next answers show that the file is read again. $HOME is
  // expanded, an absolute path is taken as it stands, and Documents, which has no entry, falls
  // back on its own.
  test::write_file(home.root() / ".config/user-dirs.dirs",
                   "# comment\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"/srv/v\"\n");
  EXPECT_EQ(paths::special_dir(paths::Special::Pictures), home.root() / "Bilder");
  EXPECT_EQ(paths::special_dir(paths::Special::Videos), "/srv/v");
  EXPECT_EQ(paths::special_dir(paths::Special::Documents), home.root() / "Documents");
}

TEST(Paths, UserDirsThatIsAFifoOrDeviceFallsBackAtOnce) {
  // Kind 0 is a pipe with no writer, where a plain blocking open would wait forever; kind 1 leads
  // to /dev/zero, which never reaches an end. Either would hang a reader that did not check the
  // file type.
  for (int kind = 0; kind < 2; ++kind) {
    test::TempHome home;
    auto file = home.root() / ".config/user-dirs.dirs";
    std::filesystem::create_directories(file.parent_path());
    if (kind == 0) ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    else std::filesystem::create_symlink("/dev/zero", file);
    EXPECT_EQ(paths::special_dir(paths::Special::Pictures), home.root() / "Pictures");
  }
}

TEST(Paths, FoldersWithANulAreNeverCreated) {
  test::TempHome home;
  const std::string cut = (home.root() / "made").string();
  // The explicit length 6 keeps the NUL inside the string. System calls stop at a NUL, so without
  // the refusal the folder "made" would be created instead.
  EXPECT_FALSE(paths::ensure_dir(cut + std::string("\0/evil", 6)));
  EXPECT_FALSE(paths::ensure_private_dir(cut + std::string("\0/evil", 6)));
  EXPECT_FALSE(std::filesystem::exists(cut));
}

TEST(Paths, PrivateFilesAreExclusiveAndNeverFollowLinks) {
  test::TempHome home;
  auto f = home.root() / "a.png";
  int fd = paths::create_private_file(f);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_LT(paths::create_private_file(f), 0);  // exists
  std::filesystem::create_symlink(home.root() / "target", home.root() / "link");
  // The link dangles, so a create that followed it would make "target"; the next check shows that
  // it did not.
  EXPECT_LT(paths::create_private_file(home.root() / "link"), 0);
  EXPECT_FALSE(std::filesystem::exists(home.root() / "target"));
}

TEST(Environment, SetOnlyWhenUnsetAndEmptyCountsAsSet) {
  std::map<std::string, std::string> env = {{"PRESENT", "old"}, {"EMPTY", ""}};
  environment::Access a{
      [&](const std::string& n) -> std::optional<std::string> {
        // An unset name must give nullopt and not an empty string, or ABSENT and EMPTY would look
        // alike to apply().
        auto it = env.find(n);
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      [&](const std::string& n, const std::string& v) { env[n] = v; }};
  auto fixed = [](std::string v) {
    // v is captured by value because the returned lambda outlives the parameter.
    return [v] { return std::optional<std::string>(v); };
  };
  environment::apply({{"PRESENT", fixed("new")},
                      {"EMPTY", fixed("new")},
                      {"ABSENT", fixed("new")},
                      {"NOVALUE", [] { return std::optional<std::string>(); }}},
                     a);
  EXPECT_EQ(env["PRESENT"], "old");
  EXPECT_EQ(env["EMPTY"], "");
  EXPECT_EQ(env["ABSENT"], "new");
  // count() leaves the map alone, whereas env["NOVALUE"] would itself insert the entry. A rule
  // that yields no value sets nothing.
  EXPECT_EQ(env.count("NOVALUE"), 0u);
}

TEST(Environment, ProgramRulesChooseX11AndCreateTheWebViewFolder) {
  test::TempHome home;
  // The call itself creates the web view folder, so the TempHome has to be in place first.
  auto rules = environment::program_rules();
  EXPECT_TRUE(std::filesystem::is_directory(paths::webview_data_dir()));
  ASSERT_FALSE(rules.empty());
  EXPECT_EQ(rules[0].name, "GDK_BACKEND");
  EXPECT_EQ(*rules[0].value(), "x11");
}

}  // namespace
}  // namespace lv
