#include "graph/write_turns.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>


namespace vesk {

namespace {

UniqueFd open_turns_file(const OpenFolder& folder, const std::string& name) {
    auto file = folder.open_file(name, O_RDWR | O_CREAT, 0644);
    return file ? std::move(*file) : UniqueFd();
}

}  // namespace

// Two descriptors, because a flock belongs to the open file: a look through the marking
// descriptor would turn this connection's own mark into the look's lock, and then drop it.
WriteTurns::WriteTurns(const OpenFolder& folder, const std::string& name)
    : mark_(open_turns_file(folder, name)), probe_(open_turns_file(folder, name)) {}

void WriteTurns::mark_waiting() {
    if (marked_ || !mark_) return;
    marked_ = ::flock(mark_.get(), LOCK_SH | LOCK_NB) == 0;
}

void WriteTurns::withdraw() {
    if (!marked_) return;
    ::flock(mark_.get(), LOCK_UN);
    marked_ = false;
}

bool WriteTurns::anyone_waiting() const {
    if (!probe_) return false;
    if (::flock(probe_.get(), LOCK_EX | LOCK_NB) == 0) {
        ::flock(probe_.get(), LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

}  // namespace vesk
