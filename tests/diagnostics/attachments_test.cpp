/*
 * Checks how a log file becomes a report attachment: its tail is cut to a limit, bad bytes are
 * replaced, user paths and names are masked, and the text is gzipped and base64-encoded. The
 * masking table passes its inputs directly, while the two tests after it change environment
 * variables through TempHome and let the program gather the inputs. The Attachment fixture fixes
 * those variables, and its tests undo base64 and gzip to compare the plain text.
 */
#include "diagnostics/attachments.h"

#include <gtest/gtest.h>
#include "diagnostics/unpack.h"
#include "support/temp_home.h"

namespace lv::diagnostics {
namespace {

using test::base64_decode;
using test::gunzip;

struct MaskCase {
  const char* name;
  MaskInputs in;
  std::string text;
  std::string want;
};

// The four inputs are, in order, the Windows profile folder, the Windows user name, the home
// folder and the login; an unset one masks nothing.
MaskInputs windows_user() { return {"C:\\Users\\Kim", "kim", std::nullopt, std::nullopt}; }
MaskInputs linux_user() { return {std::nullopt, std::nullopt, "/home/kim", "kim"}; }

// A bare name is masked only when no ASCII letter, digit or underscore touches it: kim2 and _kim
// stay, while 김철수 goes even between other Korean letters. The two-letter jo stays as a word but
// goes as part of its home path, and a home of "/" is not used as a path.
TEST(MaskUserPaths, Table) {
  const std::vector<MaskCase> cases = {
      {"profile any case", windows_user(), "c:\\users\\KIM\\AppData", "C:\\Users\\****\\AppData"},
      {"profile doubled", windows_user(), "C:\\\\Users\\\\Kim\\\\x", "C:\\\\Users\\\\****\\\\x"},
      {"profile forward", windows_user(), "C:/Users/Kim/x", "C:/Users/****/x"},
      {"empty profile, name still", {"", "kim", std::nullopt, std::nullopt}, "C:\\x kim", "C:\\x ****"},
      {"name words", windows_user(), "kim KIM Kim", "**** **** ****"},
      {"name apostrophe", windows_user(), "kim's", "****'s"},
      {"name twice", windows_user(), "kim-kim", "****-****"},
      {"name inside words", windows_user(), "kimchi kim2 _kim kim_x", "kimchi kim2 _kim kim_x"},
      {"home path", linux_user(), "/home/kim/.local/state/Lumivane", "/home/****/.local/state/Lumivane"},
      {"home ascii case", linux_user(), "/HOME/KIM/x", "/home/****/x"},
      {"login apostrophe", linux_user(), "kim's", "****'s"},
      {"login twice", linux_user(), "kim-kim", "****-****"},
      {"login inside words", linux_user(), "kimchi kim2 _kim", "kimchi kim2 _kim"},
      {"two-character login kept", {std::nullopt, std::nullopt, "/home/jo", "jo"}, "jo /home/jo/a", "jo /home/****/a"},
      {"korean login", {std::nullopt, std::nullopt, std::nullopt, "김철수"}, "사용자김철수님 김철수", "사용자****님 ****"},
      {"root home left alone", {std::nullopt, std::nullopt, "/", "root"}, "/etc/x root", "/etc/x ****"},
      {"home with trailing slash", {std::nullopt, std::nullopt, "/home/kim/", std::nullopt}, "/home/kim/a", "/home/****/a"},
      {"overlapping candidates", {std::nullopt, "aaa", std::nullopt, std::nullopt}, "aaaa aaa", "aaaa ****"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_user_paths(c.text, c.in), c.want) << c.name;
}

// Only presence is checked, because the values depend on the account that runs the test.
TEST(MaskUserPaths, HomeFromPasswordDatabaseWhenUnset) {
  test::TempHome home;
  home.setenv("HOME", std::nullopt);
  auto in = process_mask_inputs();
  ASSERT_TRUE(in.home.has_value());
  EXPECT_FALSE(in.home->empty());
  ASSERT_TRUE(in.login.has_value());
}

TEST(MaskUserPaths, ProcessInputsFollowTheEnvironment) {
  test::TempHome home;
  home.setenv("HOME", "/home/zed");
  home.setenv("USERPROFILE", "C:\\Users\\Zed");
  // The name differs from the profile folder's Zed, so the last word is masked only if USERNAME is
  // read too.
  home.setenv("USERNAME", "zedd");
  EXPECT_EQ(mask_user_paths("/home/zed/a C:\\Users\\Zed\\b zedd"), "/home/****/a C:\\Users\\****\\b ****");
}

TEST(Gzip, HeaderAndRoundTrip) {
  auto gz = gzip_compress("hello hello hello");
  ASSERT_TRUE(gz);
  const unsigned char want[10] = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0xFF};
  // The size is asserted first because the loop indexes ten bytes.
  ASSERT_GE(gz->size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<unsigned char>((*gz)[i]), want[i]) << i;
  EXPECT_EQ(gunzip(*gz), "hello hello hello");
}

// The inputs of one, two and three bytes cover two, one and no padding signs; the last one needs
// both + and /, which a URL-safe alphabet would write differently.
TEST(Base64, StandardAlphabetAndPadding) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("\xfb\xff\xbf"), "+/+/");
}

class Attachment : public ::testing::Test {
 protected:
  // Must stay declared before file, whose initializer calls home.root().
  test::TempHome home;
  std::filesystem::path file = home.root() / "x.log";
  void SetUp() override {
    home.setenv("HOME", "/home/kim");
    home.setenv("USERPROFILE", std::nullopt);
    home.setenv("USERNAME", std::nullopt);
  }
  std::string content(const ReportFile& f) { return gunzip(base64_decode(f.gzip_base64)); }
};

TEST_F(Attachment, MissingAndEmptyFilesGiveNothing) {
  EXPECT_FALSE(read_log_attachment(file, "x.log", 100));
  test::write_file(file, "");
  EXPECT_FALSE(read_log_attachment(file, "x.log", 100));
}

// A limit equal to the size keeps everything. With 9 the leading 0 is dropped, yet orig_size still
// tells the 10 bytes on disk.
TEST_F(Attachment, TailCutAtTheLimit) {
  test::write_file(file, "0123456789");
  auto whole = read_log_attachment(file, "x.log", 10);
  ASSERT_TRUE(whole);
  EXPECT_EQ(content(*whole), "0123456789");
  EXPECT_EQ(whole->orig_size, 10u);
  EXPECT_EQ(whole->name, "x.log");
  auto cut = read_log_attachment(file, "x.log", 9);
  ASSERT_TRUE(cut);
  EXPECT_EQ(content(*cut), "123456789");
  EXPECT_EQ(cut->orig_size, 10u);
}

TEST_F(Attachment, CutInsideACharacterAndStrayBytes) {
  // Six bytes in all, so a limit of 4 leaves 9C, a, FF, b, and the two bad bytes each become
  // U+FFFD. The literal is split because a hex escape would otherwise swallow the a or b after it.
  test::write_file(file,
                   "\xED\x95\x9C"
                   "a\xFF"
                   "b");  // 한 a <bad> b
  auto f = read_log_attachment(file, "x.log", 4);  // starts on the last byte of 한
  ASSERT_TRUE(f);
  EXPECT_EQ(content(*f),
            "\xEF\xBF\xBD"
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(Attachment, ContentIsTheMaskedText) {
  test::write_file(file, "open /home/kim/Pictures/a.png\n");
  auto f = read_log_attachment(file, "x.log", 1000);
  ASSERT_TRUE(f);
  EXPECT_EQ(content(*f), "open /home/****/Pictures/a.png\n");
  const std::string b = f->gzip_base64;
  // Padded to whole groups of four and free of line breaks.
  EXPECT_EQ(b.size() % 4, 0u);
  EXPECT_EQ(b.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace lv::diagnostics
