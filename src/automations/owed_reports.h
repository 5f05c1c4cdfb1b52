#pragma once
// Result reports kept in the program's store while they are owed: put there
// before the first attempt, removed once delivered, refused, past their
// deadline or made under a sign-in that ended. One still there at the next
// start is sent then (same sign-in, before its deadline).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/owed_store.h"

namespace automations {

// The sign-in a report belongs to, as the store keeps it: a digest of the
// refresh token, never the token itself; empty when signed out.
std::string report_account(std::string_view refresh_token);

// The store's key of an action's report.
std::string report_key(std::int64_t action_id);

// Stores the report and counts it as this run's own. A store that fails is
// logged; the report is still sent while the program runs.
void owe_report(const store::OwedReport& report);

// The report is no longer owed.
void settle_report(const std::string& key);

// The owed reports that no report of this run holds, which this run now holds.
std::vector<store::OwedReport> take_earlier_reports();

// Whether a report of the action is owed (by this run or an earlier one).
bool report_owed(std::int64_t action_id);

}  // namespace automations
