#pragma once
// Browser sign-in and sign-out.
//
// Signing in listens on a loopback port, opens the service's sign-in page in
// the default browser with that port as the redirect address, and waits for
// the browser to come back with both tokens: only a GET of the callback path
// carrying access_token and refresh_token ends the wait; anything else is
// answered 400 and the wait goes on. The tokens are then saved and the
// notification, device-list and automations loops are woken.

#include <chrono>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>

#include "state/app_handle.h"
#include "state/app_state.h"
#include "base/loopback_listener.h"
#include "base/result.h"
#include "platform/opener.h"

namespace app {

inline constexpr std::string_view SIGN_IN_CALLBACK_PATH = "/cb";
inline constexpr std::chrono::seconds SIGN_IN_LIMIT{300};

struct SignInOptions {
  std::chrono::steady_clock::duration limit = SIGN_IN_LIMIT;
  // A stop request ends the wait with "sign-in cancelled".
  std::stop_token stop;
  base::LoopbackLimits listener;
};

struct SignInTokens {
  std::string access_token;
  std::string refresh_token;
};

// Signs the user in through the browser and saves the tokens (a task).
base::Status sign_in(const state::AppHandle& app, state::StatePtr state);
base::Status sign_in(const state::AppHandle& app, state::StatePtr state, const SignInOptions& options);

// Lets the results of answers already given go out (a few seconds at most),
// then forgets the tokens and the notification cursor and saves (a task).
base::Status sign_out(state::StatePtr state);

// The blocking part of sign_in: listens, opens the browser and waits for the
// tokens. Touches no shared state.
base::Result<SignInTokens> browser_sign_in(const std::string& api_url, platform::Opener& opener,
                                           const SignInOptions& options = {});

// The query of a request target as a map: "+" is a space, "%" and two
// hexadecimal digits a byte, any other "%" kept as it is; keys are not decoded;
// pieces without "=" are skipped; a later key replaces an earlier one.
std::map<std::string, std::string> parse_query(std::string_view path);

}  // namespace app
