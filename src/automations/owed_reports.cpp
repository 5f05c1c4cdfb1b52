#include "automations/owed_reports.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "store/program_store.h"

namespace automations {
namespace {

// The keys of the reports this run sends (and of those it settled that the
// store still holds), the reports the store could not take yet, and the
// settled ones it could not remove yet. `writing` puts the store's writes of
// reports and the take-up's reading of them in turn, so that a settled report
// is neither written back nor taken up from a reading made before it was
// settled. `mutex` guards the sets alone and is never held across the store;
// report_owed takes only it, so the action intake never waits behind a take-up
// or a series of writes.
struct Live {
  std::mutex writing;
  std::mutex mutex;
  std::set<std::string> keys;
  std::map<std::string, store::OwedReport> unkept;
  std::set<std::string> unremoved;
};

Live& live() {
  static Live* l = new Live;
  return *l;
}

// Writes the report; true once the store has it. A store that fails says so
// itself, once per episode.
bool put(const store::OwedReport& report) {
  auto owed = store::owed_store();
  return owed && (*owed)->put_report(report);
}

// Removes the report; true once the store no longer has it.
bool remove(const std::string& key) {
  auto owed = store::owed_store();
  return owed && (*owed)->remove_report(key);
}

}  // namespace

std::string report_key(std::int64_t action_id) { return std::to_string(action_id); }

void owe_report(const store::OwedReport& report) {
  std::lock_guard<std::mutex> w(live().writing);
  {
    std::lock_guard<std::mutex> l(live().mutex);
    live().keys.insert(report.key);
    live().unremoved.erase(report.key);
  }
  const bool kept = put(report);
  std::lock_guard<std::mutex> l(live().mutex);
  if (kept)
    live().unkept.erase(report.key);
  else
    live().unkept.insert_or_assign(report.key, report);
}

void settle_report(const std::string& key) {
  std::lock_guard<std::mutex> w(live().writing);
  {
    std::lock_guard<std::mutex> l(live().mutex);
    live().unkept.erase(key);
  }
  // The key stays this run's until the store lets the report go, so that no
  // take-up finds it there meanwhile.
  const bool removed = remove(key);
  std::lock_guard<std::mutex> l(live().mutex);
  if (removed) {
    live().keys.erase(key);
    live().unremoved.erase(key);
  } else {
    live().unremoved.insert(key);
  }
}

void keep_unkept_reports() {
  std::lock_guard<std::mutex> w(live().writing);
  std::map<std::string, store::OwedReport> unkept;
  std::set<std::string> unremoved;
  {
    std::lock_guard<std::mutex> l(live().mutex);
    unkept = live().unkept;
    unremoved = live().unremoved;
  }
  for (const auto& [key, report] : unkept) {
    if (!put(report)) return;
    std::lock_guard<std::mutex> l(live().mutex);
    live().unkept.erase(key);
  }
  for (const auto& key : unremoved) {
    if (!remove(key)) return;
    std::lock_guard<std::mutex> l(live().mutex);
    live().unremoved.erase(key);
    live().keys.erase(key);
  }
}

std::vector<store::OwedReport> take_earlier_reports() {
  std::lock_guard<std::mutex> w(live().writing);
  auto owed = store::owed_store();
  if (!owed) return {};
  std::vector<store::OwedReport> reports = (*owed)->reports();
  std::vector<store::OwedReport> earlier;
  std::lock_guard<std::mutex> l(live().mutex);
  for (auto& report : reports)
    if (live().keys.insert(report.key).second) earlier.push_back(std::move(report));
  return earlier;
}

bool report_owed(std::int64_t action_id) {
  const std::string key = report_key(action_id);
  {
    std::lock_guard<std::mutex> l(live().mutex);
    if (live().keys.count(key)) return true;
  }
  auto owed = store::owed_store();
  if (!owed) return false;
  auto has = (*owed)->has_report(key);
  return has && *has;
}

}  // namespace automations
