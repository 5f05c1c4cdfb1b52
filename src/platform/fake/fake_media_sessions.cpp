/*
 * Stores the sessions a test sets and answers a copy of them on each list, both under one mutex.
 */
#include "platform/fake/fake_media_sessions.h"

namespace platform {

void FakeMediaSessions::set(std::vector<MediaPlayerSession> sessions) {
  std::lock_guard<std::mutex> l(mutex_);
  sessions_ = std::move(sessions);
}

std::vector<MediaPlayerSession> FakeMediaSessions::list_sessions() {
  std::lock_guard<std::mutex> l(mutex_);
  return sessions_;
}

}  // namespace platform
