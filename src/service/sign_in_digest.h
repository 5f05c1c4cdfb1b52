#pragma once
// Which sign-in owes a piece of work kept across restarts: a digest of the
// refresh token, never the token itself. The token stays the same for as long
// as the sign-in lasts, so the digest tells one sign-in from the next. It says
// nothing of the account: signing in again to the same one gives a new digest.

#include <string>
#include <string_view>

namespace service {

// The digest's hex text; empty when signed out.
std::string sign_in_digest(std::string_view refresh_token);

}  // namespace service
