/*
 * Checks program output against a fixture byte for byte; in write mode the fresh file goes through
 * the same read and comparison.
 */
#include "support/page_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>


namespace lv::test {

void expect_page_fixture(const std::string& name, const std::string& want) {
  const std::string path = std::string(LV_SOURCE_DIR) + "/ui/tests/fixtures/" + name;
  if (const char* w = std::getenv("LUMIVANE_WRITE_FIXTURES"); w && std::string(w) == "1")
    std::ofstream(path, std::ios::binary) << want;
  // The writing stream was a temporary, closed at the end of its statement, so this read sees the
  // new bytes.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path << " is missing; run the test with LUMIVANE_WRITE_FIXTURES=1";
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), want) << path << " differs from the program; run the test with LUMIVANE_WRITE_FIXTURES=1";
}

}  // namespace lv::test
