#include "session/memory_merge.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vesk {

namespace {

struct CallOrder {
    bool operator()(const SessionCall& a, const SessionCall& b) const {
        return std::tie(a.timestamp, a.query, a.outcome, a.symbols, a.files, a.tokens, a.stale) <
               std::tie(b.timestamp, b.query, b.outcome, b.symbols, b.files, b.tokens, b.stale);
    }
};

// The calls of `other` left once each of ours has been matched with one equal to it, in the
// order `other` holds them.
std::vector<SessionCall> extra_calls(const std::vector<SessionCall>& ours, const std::vector<SessionCall>& other) {
    std::multiset<std::reference_wrapper<const SessionCall>, CallOrder> unmatched(ours.begin(), ours.end());
    std::vector<SessionCall> extra;
    for (const SessionCall& call : other) {
        if (auto match = unmatched.find(call); match != unmatched.end()) {
            unmatched.erase(match);
        } else {
            extra.push_back(call);
        }
    }
    return extra;
}

void merge_session(Session& ours, const Session& other) {
    ours.timestamp = std::min(ours.timestamp, other.timestamp);
    std::vector<SessionCall> extra = extra_calls(ours.calls, other.calls);
    if (extra.empty()) return;
    std::vector<SessionCall> merged;
    merged.reserve(ours.calls.size() + extra.size());
    // std::merge takes from the first range while the second's call is not strictly earlier.
    std::merge(std::make_move_iterator(ours.calls.begin()), std::make_move_iterator(ours.calls.end()),
               std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()),
               std::back_inserter(merged),
               [](const SessionCall& a, const SessionCall& b) { return a.timestamp < b.timestamp; });
    ours.calls = std::move(merged);
}

}  // namespace

SessionMemory merge_session_memory(SessionMemory ours, const SessionMemory& other) {
    // Where the k-th session of each id sits in ours.
    std::map<std::string, std::vector<std::size_t>> places;
    for (std::size_t at = 0; at < ours.sessions.size(); ++at) places[ours.sessions[at].id].push_back(at);
    std::map<std::string, std::size_t> seen;
    for (const Session& session : other.sessions) {
        const std::size_t occurrence = seen[session.id]++;
        const auto place = places.find(session.id);
        if (place != places.end() && occurrence < place->second.size()) {
            merge_session(ours.sessions[place->second[occurrence]], session);
        } else {
            ours.sessions.push_back(session);
        }
    }
    return ours;
}

}  // namespace vesk
