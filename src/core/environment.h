#pragma once
// The process environment that the embedded web view and the toolkit read, prepared on the
// first thread before any other thread exists. A variable counts as unset only when it is
// absent: one present with an empty value is left alone.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lv::environment {

struct Access {
  std::function<std::optional<std::string>(const std::string&)> get;
  std::function<void(const std::string&, const std::string&)> set;
};

// Process environment access (getenv/setenv).
Access process();

struct Rule {
  std::string name;
  // The value to set, or nullopt to leave the variable unset; called only when unset.
  std::function<std::optional<std::string>()> value;
};

// Applies each rule in order: sets the variable when it is unset and the rule gives a value.
void apply(const std::vector<Rule>& rules, const Access& env);

// The program's rules:
// - GDK_BACKEND=x11: the program speaks X11 (grabs, shapes, XTest), also in a Wayland session;
// - WEBKIT_DISABLE_DMABUF_RENDERER=1: web views draw through shared memory, which works
//   on every X server (Xvfb and servers without DRI3 included);
// - WEBKIT_DISABLE_COMPOSITING_MODE=1: pages are painted without GPU compositing, which
//   X servers without an OpenGL path (Xvfb among them) would otherwise leave blank;
// and creates the web view's data folder under the data home.
std::vector<Rule> program_rules();

// Screen copies, PNG strips and previews are megabytes each and come and go with every
// capture, on several threads. With glibc's sliding threshold they end up inside the heap
// arenas after the first free and stay there; a fixed threshold maps each one on its own and
// gives it back when it is freed, so idle memory stays where it was before captures. Called
// in main before any other thread (and by the benchmarks, to measure as the program runs).
void set_allocation_policy();

}  // namespace lv::environment
