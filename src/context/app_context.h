#pragma once
// What every area is given at start: the platform, the areas' states, the task runtime and
// the clock. Built once by the program (app/run.cpp), by TestContext in a test; an area
// keeps a reference for as long as the program runs.
#include "context/clock.h"
#include "core/state_registry.h"
#include "core/task_runtime.h"
#include "platform/platform.h"

namespace lv {

struct AppContext {
  platform::Platform platform;
  StateRegistry& states;
  TaskRuntime& tasks;
  Clock& clock;
};

}  // namespace lv
