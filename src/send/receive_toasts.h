#pragma once
// The toasts of a received file, each tagged with its announcement id, and
// the size text they show.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "state/send_types.h"

namespace sending {

// "{} bytes", "{} KB", "{:.1} MB" or "{:.1} GB" (tenths rounded half to even).
std::string format_size(std::uint64_t bytes);

// The toast "Receiving {name}" while the file downloads.
void show_progress(const ReceivedItem& item, const std::string& name, std::uint64_t size);

// The toast of the saved file: its size and folder, the picture when it is
// one, a click and "Open" that open it, and "Show in folder".
void show_done(const ReceivedItem& item, const std::filesystem::path& final_path,
               std::uint64_t received, const std::filesystem::path& folder);

// The failure toast "Couldn't save {name}", with "Retry" when offer_retry.
void show_receive_failure(const base::Json& announcement, const std::string& id,
                          const std::string& name, const std::string& sender,
                          const std::string& message, bool offer_retry);

// Takes the failure toasts that offer "Retry" off the screen: at quit, since
// no later run answers their button.
void withdraw_retry_toasts();

}  // namespace sending
