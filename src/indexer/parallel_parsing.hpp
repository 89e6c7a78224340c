#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/thread.hpp"
#include "graph/symbol.hpp"
#include "indexer/file_indexing.hpp"

namespace vesk {

// How much a pass may have in hand beside what it keeps.
struct ParseBudget {
    // The bytes of the files being read and parsed at one time. A syntax tree takes many times
    // its file's size (tens of times for dense generated code), so this bounds the memory parsing
    // takes; a file larger than the whole budget is parsed alone.
    std::uint64_t parsing = std::uint64_t{2} << 20;
    // What the results parsed but not yet stored may hold. Results wait while an earlier, slower
    // file is still being parsed; they are small beside a tree.
    std::uint64_t waiting = std::uint64_t{4} << 20;
    // How far past the next file to store a worker may look for a file that fits, so that small
    // files go on being parsed while large ones wait for room.
    std::size_t look_ahead = 4096;
};

// Reads and parses the files of one pass on worker threads of its own, each with its own
// syntax parser, and hands the results out strictly in the files' order, so that whoever stores
// them does so exactly as a sequential pass would. The workers never touch the store. When the
// system refuses some of the workers the others do the work; when it refuses all of them, next()
// parses each file on the calling thread.
class ParallelParser {
public:
    // `sizes` holds each file's size as the walk found it; `source_of` names the file to read
    // for an entry and is called on the workers. Once `stop` is requested the documents being
    // read stop inflating and fail (see parse_file).
    ParallelParser(const std::vector<FileEntry>& files, const std::vector<std::uint64_t>& sizes,
                   std::function<FileSource(const FileEntry&)> source_of, std::size_t workers,
                   ParseBudget budget = {}, std::stop_token stop = {});
    ~ParallelParser();
    ParallelParser(const ParallelParser&) = delete;
    ParallelParser& operator=(const ParallelParser&) = delete;

    // The outcome of the next file in order, waiting for it; nullopt after the last one.
    std::optional<ParsedFile> next();
    // Waits until next() would not wait, or until `deadline`; returns whether next() would not wait.
    // With no worker started, next() parses the file itself: this then returns false at once.
    bool ready_by(std::chrono::steady_clock::time_point deadline);

private:
    void work();
    ParsedFile parse_at(SyntaxParser& parser, std::size_t index, std::uint64_t size) const;
    std::optional<std::size_t> pick() const;
    bool fits(std::size_t index) const;

    const std::vector<FileEntry>& files_;
    std::function<FileSource(const FileEntry&)> source_of_;
    ParseBudget budget_;
    std::stop_token stop_;

    std::mutex mutex_;
    std::condition_variable budget_freed_;
    std::condition_variable file_parsed_;
    bool stopping_ = false;
    std::size_t first_unclaimed_ = 0;
    std::size_t next_to_hand_ = 0;
    std::uint64_t bytes_parsing_ = 0;
    std::uint64_t bytes_waiting_ = 0;
    std::vector<std::uint64_t> weights_;  // a file's size while it is parsed, then what its result holds
    std::vector<bool> claimed_;
    std::unordered_map<std::size_t, ParsedFile> parsed_;  // by file index, until handed out
    std::optional<SyntaxParser> own_parser_;  // only when no worker started
    std::vector<Thread> workers_;
};

}  // namespace vesk
