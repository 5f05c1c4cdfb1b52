#pragma once
// A page too large to keep, read as it arrives without keeping its events:
// only its shape is checked (an object with "events" and "next", or an array
// [events, next], brackets matched, nesting no deeper than PAGE_MAX_DEPTH,
// nothing after it) and its "next" is kept, up to SKIPPED_CURSOR_MAX bytes.
// Its events are passed over unread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace notify {

inline constexpr std::size_t SKIPPED_CURSOR_MAX = 64 * 1024;

class PageSkipper {
 public:
  // Takes the next bytes of the page; false once it cannot be a page.
  bool feed(std::string_view bytes);
  // The page's "next" (null when it has none), or why it is not a page.
  base::Result<base::Json> finish() const;
  std::uint64_t bytes() const { return bytes_; }

 private:
  enum class Expect { top, key_or_end, key, colon, value_or_end, value, after_value, done };
  void step(char c);
  void start_value(char c);
  void after_top_value(char c);
  void nested(char c);
  void end_field();
  void end_top_value();
  void fail(std::string why);
  void capture(char c);

  Expect expect_ = Expect::top;
  bool object_ = false;         // the page is an object, else an array
  std::vector<char> open_;      // the brackets open now, outermost first
  bool in_string_ = false;
  bool escaped_ = false;
  bool in_key_ = false;
  std::string key_;             // the top-level key being read, as written
  enum class Field { other, events, next } field_ = Field::other;
  std::size_t element_ = 0;     // array form: the element being read
  bool have_events_ = false;
  bool have_next_ = false;
  bool in_next_ = false;
  bool scalar_ = false;         // a number or word of the top level is being read
  std::string events_word_;     // "events" given as a word: it must be null
  std::string next_;            // the cursor's JSON text
  std::uint64_t bytes_ = 0;
  std::string error_;
};

}  // namespace notify
