#pragma once

#include <string>

#include "support/temp_workspace.hpp"

namespace vesk::testing {

// Runs `sql` on the workspace's index from a connection of our own, beside the daemon's, waiting
// out its write lock; an error fails the running test.
void run_on_index(const TempWorkspace& workspace, const std::string& sql);

}  // namespace vesk::testing
