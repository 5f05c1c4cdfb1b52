#pragma once
// AUTOMATIONS_APP: the application handle and the shared state, set once when
// the engine starts, for the code of the questions that is reached without them
// (toast clicks, window events).

#include <optional>

#include "state/app_handle.h"
#include "state/app_state.h"

namespace automations {

struct AutomationsApp {
  state::AppHandle app;
  state::StatePtr state;
};

// Fills the cell; false (and nothing changed) when it was already set.
bool install_automations_app(const state::AppHandle& app, const state::StatePtr& state);

// A copy of the cell; none before the engine started.
std::optional<AutomationsApp> automations_app();

}  // namespace automations
