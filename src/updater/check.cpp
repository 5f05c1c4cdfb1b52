/*
 * Runs one update check from start to end. The setup installed by init_updater is read as a shared
 * pointer under a mutex. obtain_facility turns it and the running version into a Facility. check
 * asks the endpoints, and fetch_and_install downloads, verifies and installs the package. Then the
 * program starts by way of the desktop entry, and restart_into either leaves for the new version
 * or switches back. Updates.busy is claimed atomically at the start, so only one check runs at a
 * time. The status moves through "checking", "downloading" and "restarting" to "up_to_date" or
 * "error".
 */
#include <cstdlib>
#include <exception>
#include <mutex>

#include "updater/updater.h"

namespace updater {
namespace {

// init_updater swaps the whole pointer. A check that already copied it keeps its setup alive until
// it ends, even when it is replaced meanwhile.
std::mutex g_setup_mutex;
std::shared_ptr<const UpdaterSetup> g_setup;

std::shared_ptr<const UpdaterSetup> installed_setup() {
  std::lock_guard<std::mutex> lock(g_setup_mutex);
  return g_setup;
}

// The checks run in order: no setup, no endpoints, no install paths, then an unparsable running
// version. The user agent carries the running version's text as given.
base::Result<Facility> obtain_facility(const UpdaterSetup* setup, const std::string& running) {
  if (!setup) return base::error("the updater is not set up");
  if (setup->settings.endpoints.empty()) return base::error("no update endpoint");
  if (!setup->paths) return base::error("no folder to install updates into");
  auto version = parse_version(running);
  if (!version) return base::error(version.error());
  return Facility{setup->settings, *version, "vantrel-desktop/" + running, setup->limits};
}

// Download, signature and install: what the install switched. The download
// folder is gone when this returns. Our releases always name their version in
// the signature's trusted comment, so one that names none is refused.
base::Result<Installed> fetch_and_install(const UpdaterSetup& setup, const Facility& facility,
                                          const AvailableUpdate& update) {
  // This is checked before the download, so nothing is fetched when no trial run is possible.
  if (!setup.runner) return base::error("no way to try a new version");
  auto package = download_package(facility, update.download_url, setup.paths->downloads);
  if (!package) return base::error(package.error());
  // A returned value means refusal, and its text becomes the error.
  if (auto refused = verify_package_signature(package->file(), update.signature, setup.settings.pubkey,
                                              update.version, /*require_signed_version=*/true))
    return base::error(refused->text);
  InstallOptions options;
  options.running = setup.running_program;
  // Holds `setup` by reference. This works because install_package calls it only while this
  // function runs.
  options.trial = [&setup](const std::filesystem::path& program, const std::string& version) {
    return try_program(*setup.runner, program, version, setup.trial_limit);
  };
  options.reached = setup.install_reached;
  // `package` is destroyed after install_package returns, which removes the download folder on
  // every path.
  return install_package(package->file().path, update.version, *setup.paths, options);
}

void place_on_desktop(const UpdaterSetup& setup, const std::filesystem::path& program) {
  if (setup.place_on_desktop) setup.place_on_desktop(program_to_start(*setup.paths, program));
}

// Leaves this process for the new version. When that fails, the links go
// back to the version that runs.
base::Status restart_into(const UpdaterSetup& setup, const Installed& installed) {
  // A missing restart hook counts as a failed restart, so the switch back still happens.
  base::Status restarted = setup.restart ? setup.restart(installed.program, setup.launch_args)
                                         : base::error("no way to restart");
  if (restarted) return restarted;
  switch_back(installed, *setup.paths);
  // The desktop entry goes back to the running program only when its path is known.
  if (setup.running_program) place_on_desktop(setup, *setup.running_program);
  return restarted;
}

// The steps after the claim. Success: up to date (`up_to_date` set) or the
// restart under way; a failure's text is dropped by the caller.
base::Status check_steps(const UpdaterSetup* setup, const std::string& running, Updates& updates,
                         bool& up_to_date) {
  set_update_status(updates, "checking", std::nullopt);
  auto facility = obtain_facility(setup, running);
  if (!facility) return base::error(facility.error());
  auto answer = check(*facility);
  if (!answer) return base::error(answer.error());
  // The answer holds no update when the running version is current.
  if (!*answer) {
    up_to_date = true;
    return base::Status::success();
  }
  const AvailableUpdate& update = **answer;
  set_update_status(updates, "downloading", update.version);
  auto installed = fetch_and_install(*setup, *facility, update);
  if (!installed) return base::error(installed.error());
  place_on_desktop(*setup, installed->program);
  set_update_status(updates, "restarting", update.version);
  return restart_into(*setup, *installed);
}

}  // namespace

void init_updater(UpdaterSetup setup) {
  auto shared = std::make_shared<const UpdaterSetup>(std::move(setup));
  std::lock_guard<std::mutex> lock(g_setup_mutex);
  g_setup = std::move(shared);
}

void run_check(const UpdaterSetup* setup, const std::string& running_version, Updates& updates) {
  // exchange returns the earlier value. True means another check holds the claim, so this call
  // leaves the status alone and returns.
  if (updates.busy.exchange(true)) return;
  bool up_to_date = false;
  base::Status outcome = base::error("the check stopped");
  try {
    outcome = check_steps(setup, running_version, updates, up_to_date);
  } catch (const std::exception& e) {
    outcome = base::error(e.what());
  }
  // Success without `up_to_date` means restart_into succeeded.
  if (outcome && !up_to_date) return;  // restarting: `busy` stays claimed
  set_update_status(updates, outcome ? "up_to_date" : "error", std::nullopt);
  updates.busy.store(false);
}

void check_for_update(const state::AppHandle& app, const std::shared_ptr<Updates>& updates) {
  auto setup = installed_setup();
  run_check(setup.get(), app.version, *updates);
}

// Paths come from `env` rather than the process environment, so a caller can pass its own lookup.
base::Result<UpdaterSetup> updater_setup(const base::OrderedJson& object, const EnvLookup& env) {
  auto settings = read_updater_settings(object);
  if (!settings) return base::error(settings.error());
  auto hooked = apply_test_hook(std::move(*settings), env);
  if (!hooked) return base::error(hooked.error());
  UpdaterSetup setup;
  setup.settings = std::move(*hooked);
  setup.paths = user_install_paths(env("HOME"), env("XDG_DATA_HOME"), env("XDG_CACHE_HOME"));
  setup.launch_args = launch_arguments();
  setup.running_program = running_program();
  return setup;
}

std::optional<std::filesystem::path> running_program() {
  std::error_code ec;
  // This is the Linux link to the running executable. It gives nullopt when it can't be read.
  std::filesystem::path running = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return running;
}

namespace {

std::optional<InstallPaths> this_users_paths() {
  return user_install_paths(std::getenv("HOME"), std::getenv("XDG_DATA_HOME"),
                            std::getenv("XDG_CACHE_HOME"));
}

}  // namespace

void clean_up_updates() {
  auto paths = this_users_paths();
  // Without HOME-derived install paths there is nothing to look through. The running folder is
  // passed only when the running path is known.
  if (!paths) return;
  std::optional<std::filesystem::path> running_dir;
  if (auto running = running_program()) running_dir = running->parent_path();
  remove_stale_updates(*paths, running_dir);
}

std::optional<std::filesystem::path> program_to_start() {
  auto running = running_program();
  if (!running) return std::nullopt;
  auto paths = this_users_paths();
  // Falls back to the running path when no install paths can be derived.
  if (!paths) return running;
  return program_to_start(*paths, *running);
}

}  // namespace updater
