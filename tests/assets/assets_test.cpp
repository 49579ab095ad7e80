/*
 * Checks that the built web page can be looked up by path, that a query string does not change the
 * result, and that an unknown or empty path gives null.
 */
#include "assets/assets.h"

#include <gtest/gtest.h>

namespace lv::assets {
namespace {

TEST(Assets, TheBuiltPageIsEmbeddedAndFoundByPath) {
  const Asset* index = find("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mime, "text/html");
  EXPECT_NE(index->text().find("<div id=\"root\">"), std::string_view::npos);
  EXPECT_EQ(find("/index.html?mode=overlay"), index);
  EXPECT_EQ(find("/missing.html"), nullptr);
  EXPECT_EQ(find(""), nullptr);
  // The page's script is embedded too, under its hashed name.
  bool has_script = false;
  // The hash is not known here, so the script is sought by folder and type.
  for (const auto& a : all())
    if (a.path.starts_with("/assets/") && a.mime == "text/javascript" && a.size > 0)
      has_script = true;
  EXPECT_TRUE(has_script);
}

}  // namespace
}  // namespace lv::assets
