#pragma once
// Result reports kept in the program's store while they are owed: put there
// before the first attempt, removed once delivered, refused, past their
// deadline or made under a sign-in that ended. Those an earlier run left are
// sent once the store opens (or works again) and the service answers, under
// the same sign-in and before their deadline.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/owed_store.h"

namespace automations {

// The store's key of an action's report.
std::string report_key(std::int64_t action_id);

// Stores the report and counts it as this run's own. While the store can't
// take it, the report is still sent, and it is stored once the store is
// ready again (keep_unkept_reports).
void owe_report(const store::OwedReport& report);

// Stores the reports the store could not take before, and removes the settled
// ones it could not remove.
void keep_unkept_reports();

// The report is no longer owed. While the store can't remove it, it stays
// this run's, so no take-up hands it out, and it is removed once the store is
// ready again (keep_unkept_reports).
void settle_report(const std::string& key);

// The owed reports that no report of this run holds, which this run now holds.
std::vector<store::OwedReport> take_earlier_reports();

// Whether a report of the action is owed (by this run or an earlier one).
bool report_owed(std::int64_t action_id);

}  // namespace automations
