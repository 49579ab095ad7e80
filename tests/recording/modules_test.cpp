// The loader of the program's modules: its error texts, and the media module as this test
// program finds it beside itself (as build/lumivane finds it in build/).
#include "platform/linux/module_loader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/media_module.h"
#include "support/temp_home.h"

namespace lv::platform {
namespace {

namespace fs = std::filesystem;

TEST(ModuleLoader, ErrorsNameTheFileAndTheLoadersCause) {
  lv::test::TempHome home;
  const fs::path junk = home.root() / "lumivane-junk.so";
  std::ofstream(junk) << std::string(256, 'x');  // long enough to be read as a header
  struct Case {
    fs::path path;
    std::string starts, cause;
  } cases[] = {
      {home.root() / "lumivane-none.so", "cannot load lumivane-none.so: ", "No such file or directory"},
      {junk, "cannot load lumivane-junk.so: ", "invalid ELF header"},
      // A library that loads but is no module of ours.
      {"libz.so.1", "cannot load libz.so.1: ", "undefined symbol: lumivane_media_module"},
  };
  for (const auto& c : cases) {
    auto r = load_module(c.path, kMediaModuleEntry);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().rfind(c.starts, 0), 0u) << r.error();
    EXPECT_NE(r.error().find(c.cause), std::string::npos) << r.error();
  }
}

TEST(ModuleLoader, TheMediaModuleLoadsOnceFromBesideTheProgram) {
  const fs::path p = module_path(kMediaModuleFile);
  EXPECT_EQ(p.parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
  auto first = media_module();
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = media_module();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_TRUE((*first)->has_encoder("libx264"));
  EXPECT_FALSE((*first)->has_encoder("no-such-encoder"));
}

}  // namespace
}  // namespace lv::platform
