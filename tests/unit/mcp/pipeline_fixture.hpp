/*
 * Runs the run_pipeline tool against a real application state created on the store fixture's
 * workspace. SetUp also points the fixture's db and search at that state's own. The run helper
 * reports a failed call without stopping the test.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/app_state.hpp"
#include "base/json.hpp"
#include "mcp/handlers/run_pipeline_tool.hpp"
#include "unit/pipeline/pipeline_fixture.hpp"

namespace vesk::testing {

// The pipeline's store fixture on a real application state, for the run_pipeline tool.
class PipelineTest : public PipelineStoreTest {
protected:
    void SetUp() override {
        auto created = AppState::create(workspace.str());
        ASSERT_TRUE(created) << created.error().message();
        state = *created;
        db = state->db;
        search = state->search;
    }

    Json run(const Json& args) {
        auto result = handle_run_pipeline(*state, args);
        EXPECT_TRUE(result) << result.error().message();
        // A failed call has already been reported by EXPECT_TRUE above; the null Json lets the
        // test carry on to its own checks.
        return result ? *result : Json();
    }

    std::shared_ptr<AppState> state;
};

}  // namespace vesk::testing
