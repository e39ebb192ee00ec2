// Stops an assembled program's threads when a test ends, however it ends.
#pragma once

#include "analysis/metadata_worker.h"
#include "app/program.h"

namespace lorvane::test {

// Ends the threads the program started, the worker's (with the reads it handed out) and the watcher's, at
// the end of the scope: left running, they would go on logging into state that the process's exit
// destroys, and the other tests of the program count the threads they start.
struct StopsAtTheEnd {
  app::Program& program;
  ~StopsAtTheEnd() {
    program.stop();
    program.state().worker->stop_and_wait();
  }
};

}  // namespace lorvane::test
