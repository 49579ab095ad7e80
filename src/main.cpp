// Process entry: the allocation policy first, the panic record, then the environment the
// web view and the toolkit read, then the application on this thread, which becomes the
// main thread.
#include "app/run.h"
#include "core/environment.h"
#include "core/panic.h"

int main(int argc, char** argv) {
  lv::environment::set_allocation_policy();
  lv::set_main_thread();
  lv::panic_hook::install();
  lv::environment::apply(lv::environment::program_rules(), lv::environment::process());
  return lv::app::run(argc, argv);
}
