#include "mcp/reply_effects.hpp"

#include <utility>

namespace vesk {

namespace {

// Innermost holder on this thread; null means effects run immediately.
thread_local HeldReplyEffects* t_held = nullptr;

}  // namespace

// Constructors push onto the per-thread stack and destructors pop it, so holders must nest.
HeldReplyEffects::HeldReplyEffects() : outer_(t_held) { t_held = this; }

HeldReplyEffects::~HeldReplyEffects() { t_held = outer_; }

void HeldReplyEffects::release() {
    // Restored before running, so effects queued by these effects go to the outer holder or run at
    // once.
    t_held = outer_;
    auto effects = std::exchange(effects_, {});
    for (auto& effect : effects) effect();
}

void run_when_reply_sent(std::function<void()> effect) {
    if (t_held == nullptr) {
        effect();
        return;
    }
    t_held->effects_.push_back(std::move(effect));
}

}  // namespace vesk
