#include "graph/node_change_listener.hpp"

namespace vesk {

// Taking the lock commits another thread's open write group, so a read made afterwards sees
// everything that came before the first change heard.
NodeChangeListener::NodeChangeListener(GraphDB& db) : db_(db) {
    (void)db_.with_connection([&](sqlite3*) -> Status {
        start_ = db_.node_changes().listen();
        return {};
    });
}

NodeChangeListener::~NodeChangeListener() {
    (void)db_.with_connection([&](sqlite3*) -> Status {
        db_.node_changes().stop_listening();
        return {};
    });
}

}  // namespace vesk
