#pragma once

#include <cstdint>

#include "graph/graph_db.hpp"

namespace vesk {

// Listens to the node changes of `db` (see NodeChangeLog) for its lifetime. REQUIRES: made and
// dropped outside the connection lock.
class NodeChangeListener {
public:
    explicit NodeChangeListener(GraphDB& db);
    ~NodeChangeListener();
    NodeChangeListener(const NodeChangeListener&) = delete;
    NodeChangeListener& operator=(const NodeChangeListener&) = delete;

    // The position of the first change heard: whatever was committed before it is in any read
    // made after the listener.
    std::uint64_t start() const { return start_; }

private:
    GraphDB& db_;
    std::uint64_t start_ = 0;
};

}  // namespace vesk
