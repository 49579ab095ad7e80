#pragma once

namespace lv::app {
// Builds the application and runs the event loop on the calling (main) thread.
// Returns only when the loop ends.
int run(int argc, char** argv);
}  // namespace lv::app
