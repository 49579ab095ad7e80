#pragma once
// Files under ui/tests/fixtures that the page's tests read and that the C++ tests derive
// from the program: a test fails when the file differs from what the program gives, and with
// LUMIVANE_WRITE_FIXTURES=1 it writes the file anew.
#include <string>

namespace lv::test {

// Compares (or, when asked, writes) ui/tests/fixtures/<name> with `want`; adds a failure
// naming the file when they differ.
void expect_page_fixture(const std::string& name, const std::string& want);

}  // namespace lv::test
