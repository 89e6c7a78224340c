#pragma once

#include <string>
#include <vector>

namespace vesk::testing {

// What one seeded trace found. It runs random changes of a small tree in five languages (files
// and folders created, edited, renamed and deleted, git checkouts, some of it told to the daemon
// with indexFile and removeFile), restarts, kill -9 at seeded moments, forceReindex and a second
// daemon on the same workspace; then it compares the index, and the replies of get_dependencies
// and get_impact_graph, with those of a fresh daemon on a copy of the final tree.
struct TraceOutcome {
    // The seed, the operations, what went wrong on the way and the first differences; empty when
    // the index matched the clean one.
    std::string report;
    // One word per kind of difference found: "file", "node", "edge", "unresolved", "reply",
    // "step" (a request or a daemon that failed on the way).
    std::vector<std::string> kinds;
    // The operations of the trace that race with a pass or a peer, once each, in trace order.
    std::vector<std::string> racing_steps;

    bool matched() const { return report.empty(); }
};

TraceOutcome run_index_trace(unsigned seed);

}  // namespace vesk::testing
