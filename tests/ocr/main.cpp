// The recognition tests run their engines with one OpenMP thread, as the program does.
#include <gtest/gtest.h>

#include "core/environment.h"

int main(int argc, char** argv) {
  lv::environment::limit_openmp_threads(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
