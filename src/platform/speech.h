#pragma once
// Saying a text aloud.

#include <string>

#include "base/result.h"

namespace platform {

class Speech {
 public:
  virtual ~Speech() = default;
  // Says the text in a voice whose language starts with `language` (any voice
  // when empty or when none matches); returns when it has been said, or an
  // error text. Blocks for at most about two minutes.
  virtual base::Status speak_text(const std::string& text, const std::string& language) = 0;
};

}  // namespace platform
