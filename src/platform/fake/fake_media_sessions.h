#pragma once
// Media sessions set by a test or the harness instead of read from the desktop.

#include <mutex>
#include <vector>

#include "platform/media_sessions.h"

namespace platform {

class FakeMediaSessions : public MediaSessions {
 public:
  // Replaces the sessions that the next calls list.
  void set(std::vector<MediaPlayerSession> sessions);
  std::vector<MediaPlayerSession> list_sessions() override;

 private:
  std::mutex mutex_;
  std::vector<MediaPlayerSession> sessions_;
};

}  // namespace platform
