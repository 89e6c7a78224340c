#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "graph/symbol.hpp"
#include "indexer/file_indexing.hpp"

namespace vesk {

// The bytes in flight at one time: the sizes of the files being read or parsed, and what the
// results parsed but not yet stored hold. A syntax tree takes several times its file's size,
// so this bounds the memory a pass takes beyond what it keeps; a file larger than the whole
// budget is parsed alone.
inline constexpr std::uint64_t kParseBytesInFlight = std::uint64_t{2} << 20;

// Reads and parses the files of one pass on worker threads of its own, each with its own
// syntax parser, and hands the results out strictly in the files' order, so that whoever stores
// them does so exactly as a sequential pass would. The workers never touch the store.
class ParallelParser {
public:
    // `source_of` names the file to read for an entry; it is called on the workers.
    ParallelParser(const std::vector<FileEntry>& files, std::function<std::string(const FileEntry&)> source_of,
                   std::size_t workers, std::uint64_t bytes_in_flight = kParseBytesInFlight);
    ~ParallelParser();
    ParallelParser(const ParallelParser&) = delete;
    ParallelParser& operator=(const ParallelParser&) = delete;

    // The outcome of the next file in order, waiting for it; nullopt after the last one.
    std::optional<ParsedFile> next();

private:
    void work();

    const std::vector<FileEntry>& files_;
    std::function<std::string(const FileEntry&)> source_of_;
    std::uint64_t budget_;

    std::mutex mutex_;
    std::condition_variable budget_freed_;
    std::condition_variable file_parsed_;
    bool stopping_ = false;
    std::size_t next_to_claim_ = 0;
    std::size_t next_to_hand_ = 0;
    std::uint64_t bytes_in_flight_ = 0;
    std::vector<std::uint64_t> sizes_;
    std::vector<std::optional<ParsedFile>> parsed_;
    std::vector<std::jthread> workers_;
};

}  // namespace vesk
