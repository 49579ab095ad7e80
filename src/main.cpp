// Process entry: the OpenMP limit first (it may start the program again), the panic
// record, then the environment the web view and the toolkit read, then the application on
// this thread, which becomes the main thread.
#include <malloc.h>

#include "app/run.h"
#include "core/environment.h"
#include "core/panic.h"

int main(int argc, char** argv) {
  // Screen copies, PNG strips and previews are megabytes each and come and go with every
  // capture, on several threads. With glibc's sliding threshold they end up inside the heap
  // arenas after the first free and stay there; a fixed threshold maps each one on its own
  // and gives it back when it is freed, so idle memory stays where it was before captures.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  lv::environment::limit_openmp_threads(argv);
  lv::set_main_thread();
  lv::panic_hook::install();
  lv::environment::apply(lv::environment::program_rules(), lv::environment::process());
  return lv::app::run(argc, argv);
}
