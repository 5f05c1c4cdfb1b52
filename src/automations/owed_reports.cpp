#include "automations/owed_reports.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "service/sign_in_account.h"
#include "store/program_store.h"

namespace automations {
namespace {

// The keys of the reports this run sends.
struct Live {
  std::mutex mutex;
  std::set<std::string> keys;
};

Live& live() {
  static Live* l = new Live;
  return *l;
}

void log_failure(const char* what, const std::string& error) {
  std::fprintf(stderr, "vantrel: %s a result report: %s\n", what, error.c_str());
}

}  // namespace

std::string report_account(std::string_view refresh_token) {
  return service::sign_in_account(refresh_token);
}

std::string report_key(std::int64_t action_id) { return std::to_string(action_id); }

void owe_report(const store::OwedReport& report) {
  {
    std::lock_guard<std::mutex> l(live().mutex);
    live().keys.insert(report.key);
  }
  auto owed = store::owed_store();
  if (!owed) return;  // logged by the store
  if (auto put = (*owed)->put_report(report); !put) log_failure("couldn't keep", put.error());
}

void settle_report(const std::string& key) {
  {
    std::lock_guard<std::mutex> l(live().mutex);
    live().keys.erase(key);
  }
  auto owed = store::owed_store();
  if (!owed) return;
  if (auto removed = (*owed)->remove_report(key); !removed)
    log_failure("couldn't forget", removed.error());
}

std::vector<store::OwedReport> take_earlier_reports() {
  auto owed = store::owed_store();
  if (!owed) return {};
  std::vector<store::OwedReport> earlier;
  std::lock_guard<std::mutex> l(live().mutex);
  for (auto& report : (*owed)->reports())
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
  if (!has) log_failure("couldn't look for", has.error());
  return has && *has;
}

}  // namespace automations
