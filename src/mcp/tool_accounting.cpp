#include "mcp/tool_accounting.hpp"

#include "base/logger.hpp"
#include "graph/counters.hpp"

namespace vesk {

namespace {

constexpr std::int64_t kBytesPerToken = 4;

}  // namespace

void account_tool_call(GraphDB& db, std::string_view tool, std::int64_t tokens_sent, std::int64_t tokens_saved) {
    if (auto recorded = record_tool_call(db, tokens_sent, tokens_saved); !recorded) {
        log::warn(log::kTargetMcp, "record_tool_call failed in {}: {}", tool, recorded.error().message());
    }
}

void account_output(GraphDB& db, std::string_view tool, std::string_view output) {
    account_tool_call(db, tool, static_cast<std::int64_t>(output.size()) / kBytesPerToken, 0);
}

}  // namespace vesk
