#pragma once
// The real program under the desktop session, driven through its pages' window.lumivane.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "support/desktop.h"
#include "support/temp_home.h"

namespace lv::test {


class Road : public testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
    before_start();
    if (HasFatalFailure()) return;
    std::string e;
    bool reached = start_and_reach(e);
    // WebKit's inspector was seen (once, on a loaded machine) to refuse every connection to the
    // pages of a program that was running and listing them. That is the harness's own channel,
    // not the program's behaviour, so the program starts once more, from a fresh home, and the
    // test runs on that start; anything else that keeps the pages out of reach fails here.
    if (!reached && app_->running() && e.find("inspector connection failed") != std::string::npos) {
      std::fprintf(stderr, "[road] the pages could not be reached: %s; starting the program again\n", e.c_str());
      app_.reset();
      home_.clear();
      before_start();
      if (HasFatalFailure()) return;
      reached = start_and_reach(e);
    }
    ASSERT_TRUE(reached) << e << (app_->running() ? " (the program still runs)" : " (the program has ended)");
    ASSERT_TRUE(wait_until([&] { return eval_main("1", &e).has_value(); }, std::chrono::seconds(10))) << e;
  }
  // Starts the program on a port of its own and waits until its pre-built overlay answers.
  bool start_and_reach(std::string& e) {
    port_ = free_port();
    env_["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(port_);
    app_ = std::make_unique<Process>(std::vector<std::string>{program_path().string()}, env_);
    return wait_until([&] { return drive(port_, "mode=overlay", "window.lumivane !== undefined", &e) == "true"; },
                      std::chrono::seconds(30));
  }
  // For a fixture that prepares the home of the program it starts.
  virtual void before_start() {}
  std::optional<std::string> eval_main(const std::string& js, std::string* e = nullptr) {
    return drive(port_, "=lumivane://localhost/", js, e);
  }
  std::optional<std::string> eval_overlay(const std::string& js, std::string* e = nullptr) {
    return drive(port_, "mode=overlay", js, e);
  }
  // Changes one settings member through update_settings from the main page.
  void set_setting(const std::string& key, const std::string& json_value) {
    std::string e;
    auto r = eval_main("window.lumivane.invoke('get_settings').then(s => { s['" + key + "'] = " + json_value +
                           "; return window.lumivane.invoke('update_settings', {newSettings: s}); })"
                           ".then(s => s['" +
                           key + "'])",
                       &e);
    ASSERT_TRUE(r) << e;
    ASSERT_EQ(*r, json_value);
  }
  void start_region_selection() {
    run_command("xdotool key ctrl+alt+c");
    std::string e;
    ASSERT_TRUE(wait_until([&] { return eval_overlay("window.lumivane.invoke('snapshot_region_dims', {x:0,y:0,w:10,h:10}).then(() => true)", &e) == "true"; },
                           std::chrono::seconds(30)))
        << e;
  }

  std::map<std::string, std::string> env_;  // the program's extra environment
  TempHome home_;
  int port_ = 0;
  std::unique_ptr<Process> app_;
};

}  // namespace lv::test
