#pragma once
// What the text-recognition area asks of the areas built after it.
#include <string>

namespace lv::ocr {

class Needs {
 public:
  virtual ~Needs() = default;
  // Run on a newly created result window: the program's icon, and the corner preference
  // where the desktop has one.
  virtual void decorate_window(const std::string& label) = 0;
};

}  // namespace lv::ocr
