#pragma once
// Records of sending and receiving shared with the rest of the program.

#include <cstdint>
#include <string>

namespace sending {

struct Device {
  std::string id;
  std::string name;
  std::string kind;
  bool online = false;
  bool can_receive = true;
  bool self = false;
  bool operator==(const Device&) const = default;
};

struct TransferJob {
  std::uint64_t id = 0;
  std::string dir;  // "up" or "down"
  std::string label;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string state;  // "waiting" (queued), "running", "done" or "failed"
  std::string message;
};

struct ReceivedItem {
  std::string id;
  std::string kind;  // "text", "link", "clipboard" or "file"
  std::string from;
  std::string title;
  std::string text;
  std::string url;
  std::string path;
  std::int64_t time = 0;
};

}  // namespace sending
