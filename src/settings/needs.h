#pragma once
// What the settings area asks of the areas built after it.
namespace lv::settings {

class Needs {
 public:
  virtual ~Needs() = default;
  // One automatic clean-up pass of the capture library (it reads the switch and threshold
  // from SettingsState itself). update_settings runs it on a thread of its own when the
  // clean-up was switched on or its threshold lowered.
  virtual void auto_clean_pass() = 0;
};

}  // namespace lv::settings
