#pragma once

#include "session/session_memory.hpp"

namespace vesk {

// `ours` with every call of `other` that it lacks, for two memory files that grew apart from a
// common one. Calls are counted as a multiset per session: a call present in both counts once
// per occurrence they share, so calls repeated alike in both are not doubled. The k-th session
// of an id in one pairs with the k-th of that id in the other. A paired session keeps our calls
// in our order and takes the other's extra calls by timestamp, ours first on equal timestamps;
// its timestamp is the smaller of the two. Sessions that only `other` has follow ours, in its
// order.
SessionMemory merge_session_memory(SessionMemory ours, const SessionMemory& other);

}  // namespace vesk
