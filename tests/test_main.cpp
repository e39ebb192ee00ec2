// The main of every test program: GoogleTest's run, then the process-wide pools stopped and their workers
// joined while everything their tasks use is still alive, so that the leak check at exit finds no worker
// half-way out.
#include <gtest/gtest.h>

#include <chrono>

#include "common/pools.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  lorvane::shutdown_process_pools(std::chrono::seconds(30));
  return result;
}
