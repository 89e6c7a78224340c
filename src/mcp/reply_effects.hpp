#pragma once

#include <functional>
#include <vector>

namespace vesk {

// What answering a request records besides its reply (the token counters, the session memory)
// stands for a reply that was sent. A reply refused for its size was never sent, so the server
// holds these records until the reply's line is known to fit.
//
// While one lives on a thread, run_when_reply_sent on that thread queues its effects there;
// release runs them in the order they came. Destroyed without release, it drops them.
class HeldReplyEffects {
public:
    HeldReplyEffects();
    ~HeldReplyEffects();
    HeldReplyEffects(const HeldReplyEffects&) = delete;
    HeldReplyEffects& operator=(const HeldReplyEffects&) = delete;

    // Runs the held effects; from then on the thread's effects run at once again.
    void release();

private:
    friend void run_when_reply_sent(std::function<void()> effect);

    std::vector<std::function<void()>> effects_;
    HeldReplyEffects* outer_;
};

// Runs `effect` when the reply being built on this thread is sent: at once when no
// HeldReplyEffects lives on the thread (a handler called on its own).
void run_when_reply_sent(std::function<void()> effect);

}  // namespace vesk
