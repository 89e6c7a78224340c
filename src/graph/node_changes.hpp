#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "graph/rows.hpp"

namespace vesk {

// What one store operation did to the nodes table.
struct NodeChange {
    bool cleared = false;             // every node went
    std::int64_t removed_file = 0;    // a file whose nodes went with its row (0: none)
    std::vector<std::string> removed_names;  // the names of those nodes
    std::vector<std::pair<std::string, SymbolRef>> added;  // nodes stored, by name

    bool operator==(const NodeChange&) const = default;
};

// The node changes made while someone listens, so that a reader who copied the symbols of the
// store once can bring the copy up to date as it goes, instead of reading them all again.
// Nothing is kept while nobody listens. Every member REQUIRES the connection lock (it lives in
// GraphDB and is reached from inside with_connection).
class NodeChangeLog {
public:
    bool listened() const { return listeners_ > 0; }
    // Starts listening; returns the position of the next change.
    std::uint64_t listen();
    void stop_listening();
    void record(NodeChange change);
    // The position of the next change.
    std::uint64_t end() const { return first_ + changes_.size(); }
    // The changes from `position` (as listen or end gave it) on.
    std::vector<const NodeChange*> since(std::uint64_t position) const;

private:
    int listeners_ = 0;
    std::uint64_t first_ = 0;  // the position of changes_.front()
    std::deque<NodeChange> changes_;
};

}  // namespace vesk
