#pragma once

#include <string>

#include "base/open_folder.hpp"
#include "base/unique_fd.hpp"

namespace vesk {

// Turns at the database's write lock between the processes that share it. SQLite hands the lock
// to whichever connection asks at a moment it is free; a process writing group after group takes
// it back within microseconds of each commit, so another one, retrying in its busy handler, can
// miss every such moment until its busy timeout runs out. So a connection kept waiting marks
// itself on a file beside the database (a shared flock), and a writer about to begin its next
// group first lets the marked ones go. Every process that opens the store takes part; without
// the file (a database in memory, a folder it cannot be made in) nothing is marked or seen.
class WriteTurns {
public:
    WriteTurns() = default;
    // Through the file `name` of `folder`, made when missing; one that cannot be opened there
    // gives turns that mark and see nothing.
    WriteTurns(const OpenFolder& folder, const std::string& name);

    // Marks this connection as waiting for the write lock, until withdraw(). A mark that cannot
    // be made at this moment (another process looking) is made at the next call.
    void mark_waiting();
    void withdraw();
    // Whether some connection, of any process (this one included), is marked as waiting.
    bool anyone_waiting() const;

private:
    UniqueFd mark_;   // holds a shared lock while this connection is marked
    UniqueFd probe_;  // takes an exclusive lock for a moment to look for marks
    bool marked_ = false;
};

}  // namespace vesk
