#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vesk {

struct SearchSymbol {
    std::string name;
    std::string kind;
    std::uint32_t line = 0;
};

// The in-memory TF-IDF index over symbol names.
struct SearchEngine {
    std::map<std::string, std::map<std::string, float>> index;     // term -> path -> weight
    std::map<std::string, std::vector<SearchSymbol>> documents;    // path -> symbols
    std::size_t doc_count = 0;
};

// The engine with its lock; the start-up build holds the lock for the whole build.
struct SharedSearchEngine {
    std::mutex mutex;
    SearchEngine engine;
};

}  // namespace vesk
