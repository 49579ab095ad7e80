#pragma once
// Switches the C library's locale to German for one scope, as GTK does at start for a user
// whose locale is German: its numbers use a decimal comma. scripts/setup makes the locale.
#include <clocale>
#include <string>

namespace lv::test {

class GermanLocale {
 public:
  GermanLocale() {
    const char* now = std::setlocale(LC_ALL, nullptr);
    saved_ = now ? now : "C";
    ok_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~GermanLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  GermanLocale(const GermanLocale&) = delete;
  GermanLocale& operator=(const GermanLocale&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

}  // namespace lv::test
