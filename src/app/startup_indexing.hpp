#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "app/app_state.hpp"

namespace vesk {

// Brings the index up to date for the root and then each additional path (each taken as
// configured), then builds the search engine from every stored symbol. Nothing here ends the
// daemon: failures are logged. A stop request ends the work after the file in hand and skips the
// search build; what was not reached, or not given its edges, is indexed by the next start.
void initial_indexing_task(const std::string& root, const std::vector<std::string>& additional_paths,
                           const std::shared_ptr<AppState>& state, std::stop_token stop);

}  // namespace vesk
