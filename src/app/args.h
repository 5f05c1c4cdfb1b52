#pragma once
// Readers of a command's JSON arguments, one per argument type. Each looks the
// key up in the call's payload and gives the value or the whole argument error:
// "invalid args `key` for command `cmd`: " followed by what went wrong.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "base/result.h"
#include "config/config.h"

namespace app {

base::Result<std::string> arg_string(const Call& call, std::string_view key);
base::Result<bool> arg_bool(const Call& call, std::string_view key);
// An id: a whole number that fits a signed 64-bit integer, or its decimal
// text (the page keeps ids as text, which a JavaScript number cannot hold).
base::Result<std::int64_t> arg_id(const Call& call, std::string_view key);
// The optional readers: a missing key or null is absent.
base::Result<std::optional<std::uint64_t>> arg_opt_u64(const Call& call, std::string_view key);
base::Result<std::optional<std::string>> arg_opt_string(const Call& call, std::string_view key);
base::Result<std::optional<double>> arg_opt_f64(const Call& call, std::string_view key);
base::Result<std::vector<std::string>> arg_string_list(const Call& call, std::string_view key);
base::Result<config::FilterMode> arg_filter_mode(const Call& call, std::string_view key);
base::Result<config::CommandMode> arg_command_mode(const Call& call, std::string_view key);
base::Result<config::Config> arg_config(const Call& call, std::string_view key);

}  // namespace app
