#include "indexer/parallel_parsing.hpp"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>

namespace vesk {

namespace {

// After a file this large the allocator is asked to hand the freed tree back to the system:
// glibc keeps freed memory in each thread's arena, and eight arenas of large trees add up.
constexpr std::uint64_t kTrimAfterBytes = std::uint64_t{64} << 10;

constexpr std::uint64_t kNotSized = ~std::uint64_t{0};

// The size to count for a file; one that cannot be looked at counts nothing (reading it will fail).
std::uint64_t size_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || info.st_size < 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

// The memory a parsed file holds until it is stored. Signatures can repeat a long line for every
// symbol on it, so this can be far more than the file's own size.
std::uint64_t held_bytes(const ParsedFile& parsed) {
    std::uint64_t bytes = parsed.symbols.size() * sizeof(Symbol) + parsed.refs.size() * sizeof(DependencyRef);
    for (const Symbol& symbol : parsed.symbols) {
        bytes += symbol.name.size() + (symbol.signature ? symbol.signature->size() : 0) +
                 (symbol.scope ? symbol.scope->size() : 0);
    }
    for (const DependencyRef& ref : parsed.refs) bytes += ref.target.size();
    return bytes;
}

}  // namespace

ParallelParser::ParallelParser(const std::vector<FileEntry>& files,
                               std::function<std::string(const FileEntry&)> source_of, std::size_t workers,
                               std::uint64_t bytes_in_flight)
    : files_(files),
      source_of_(std::move(source_of)),
      budget_(bytes_in_flight),
      sizes_(files.size(), kNotSized),
      parsed_(files.size()) {
    const std::size_t count = std::max<std::size_t>(1, std::min(workers, files.size()));
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
}

ParallelParser::~ParallelParser() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    budget_freed_.notify_all();
    workers_.clear();
}

void ParallelParser::work() {
    SyntaxParser parser;
    std::unique_lock lock(mutex_);
    while (true) {
        // Files are claimed in order, and each claim waits until its bytes fit, so the file that
        // is handed out next is always claimed before any that follow it.
        budget_freed_.wait(lock, [&] {
            if (stopping_ || next_to_claim_ >= files_.size()) return true;
            if (sizes_[next_to_claim_] == kNotSized) sizes_[next_to_claim_] = size_of(source_of_(files_[next_to_claim_]));
            return bytes_in_flight_ == 0 || bytes_in_flight_ + sizes_[next_to_claim_] <= budget_;
        });
        if (stopping_ || next_to_claim_ >= files_.size()) return;
        const std::size_t index = next_to_claim_++;
        bytes_in_flight_ += sizes_[index];
        lock.unlock();
        // A waiting worker may find the next file fits too.
        budget_freed_.notify_one();
        ParsedFile parsed = parse_file(parser, files_[index], source_of_(files_[index]));
        if (sizes_[index] >= kTrimAfterBytes) malloc_trim(0);
        const std::uint64_t held = held_bytes(parsed);
        lock.lock();
        // From now on the file counts for what its result holds rather than for its size.
        bytes_in_flight_ = bytes_in_flight_ - sizes_[index] + held;
        sizes_[index] = held;
        parsed_[index] = std::move(parsed);
        file_parsed_.notify_all();
    }
}

std::optional<ParsedFile> ParallelParser::next() {
    std::unique_lock lock(mutex_);
    if (next_to_hand_ >= files_.size()) return std::nullopt;
    const std::size_t index = next_to_hand_++;
    file_parsed_.wait(lock, [&] { return parsed_[index].has_value(); });
    ParsedFile parsed = std::move(*parsed_[index]);
    parsed_[index].reset();
    bytes_in_flight_ -= sizes_[index];
    lock.unlock();
    budget_freed_.notify_all();
    return parsed;
}

}  // namespace vesk
