/*
 * Checks a page's shape one byte at a time without holding the page, and keeps only the text of
 * its top-level "next" value. feed passes each byte to step, which routes it by state: inside a
 * string, whitespace, or the token expect_ calls for. Top-level values go through start_value and
 * after_top_value, and everything inside them goes through nested, which tracks open brackets in
 * open_. capture copies bytes into next_ while in_next_ is set, and finish parses that text once
 * expect_ reaches done. The first failure is kept, and every later byte is refused.
 */
#include "notify/page_skipper.h"

#include <cctype>

#include "notify/records.h"

namespace notify {
namespace {

// A top-level key longer than this, as written, is none of the page's keys.
constexpr std::size_t KEY_MAX = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Letters, digits and signs of numbers, true, false and null.
bool is_scalar_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

char closer_of(char open) { return open == '{' ? '}' : ']'; }

// The key as the page means it ("\u006eext" is "next").
std::string decoded_key(const std::string& written) {
  // key_ holds the opening and closing quotes, so a key without escapes is its text between them.
  // One with escapes is decoded as a JSON string, and one that does not decode becomes empty and
  // matches no field.
  if (written.find('\\') == std::string::npos) return written.substr(1, written.size() - 2);
  auto value = base::parse_json_strict(written);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

bool PageSkipper::feed(std::string_view bytes) {
  for (char c : bytes) {
    // Checked before counting, so bytes_ includes the byte that failed but none after it.
    if (!error_.empty()) return false;
    ++bytes_;
    step(c);
  }
  return error_.empty();
}

base::Result<base::Json> PageSkipper::finish() const {
  if (!error_.empty()) return base::error(error_);
  if (expect_ != Expect::done) return base::error("the page ended early");
  // A page without "next" gives null, the same as "next": null.
  if (!have_next_) return base::Json(nullptr);
  return base::parse_json_strict(next_, {base::JsonRules::Duplicates::refuse_at_top_level,
                                         PAGE_MAX_DEPTH});
}

void PageSkipper::fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
}

void PageSkipper::capture(char c) {
  if (!in_next_) return;
  // Checked before appending, so next_ never grows past SKIPPED_CURSOR_MAX bytes.
  if (next_.size() >= SKIPPED_CURSOR_MAX) return fail("the cursor is too long");
  next_ += c;
}

void PageSkipper::step(char c) {
  if (in_string_) {
    capture(c);
    // key_ stops growing once it passes KEY_MAX, which is enough for the length test at the colon
    // to class the key as other.
    if (in_key_ && key_.size() <= KEY_MAX) key_ += c;
    // A character after a backslash never ends the string, so \" stays inside it.
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      in_string_ = false;
      if (in_key_) {
        in_key_ = false;
        expect_ = Expect::colon;
      }
    } else if (static_cast<unsigned char>(c) < 0x20) {
      fail("a control character in a string");
    }
    return;
  }
  if (is_space(c)) {
    capture(c);
    // Space after a top-level number or word ends it: in [nu ll, ...] the l after the space is
    // refused.
    if (expect_ == Expect::after_value && open_.size() == 1) scalar_ = false;
    return;
  }
  switch (expect_) {
    case Expect::top:
      if (c != '{' && c != '[') return fail("not an object or an array");
      object_ = c == '{';
      open_.push_back(c);
      expect_ = object_ ? Expect::key_or_end : Expect::value_or_end;
      return;
    case Expect::done:
      return fail("text after the page");
    case Expect::key_or_end:
      // An empty object is a page. A closer after a comma is not, since a comma leads to key,
      // which takes no closer.
      if (c == '}') return end_top_value();
      [[fallthrough]];
    case Expect::key:
      if (c != '"') return fail("a key expected");
      in_string_ = true;
      in_key_ = true;
      key_.assign(1, '"');
      return;
    case Expect::colon: {
      if (c != ':') return fail("a colon expected");
      const std::string key = key_.size() <= KEY_MAX ? decoded_key(key_) : std::string();
      field_ = key == "events" ? Field::events : key == "next" ? Field::next : Field::other;
      expect_ = Expect::value;
      return;
    }
    case Expect::value_or_end:
      if (c == ']') return end_top_value();
      [[fallthrough]];
    case Expect::value:
      return start_value(c);
    case Expect::after_value:
      break;
  }

  // After a value at depth one, the next byte is a separator, the page's closer or more of a
  // scalar; deeper bytes belong to a nested value.
  if (open_.size() == 1) return after_top_value(c);
  nested(c);
}

void PageSkipper::start_value(char c) {
  if (!object_) {
    // In the array form, element 0 is the events and element 1 the cursor; a third element is
    // refused.
    if (element_ > 1) return fail("more than two elements");
    field_ = element_ == 0 ? Field::events : Field::next;
  }
  if (field_ == Field::events) {
    if (have_events_) return fail("\"events\" given twice");
    // Events may be a list or a word starting with n, which end_field later requires to be exactly
    // null.
    if (c != '[' && c != 'n') return fail("\"events\" is not a list");
    have_events_ = true;
  } else if (field_ == Field::next) {
    if (have_next_) return fail("\"next\" given twice");
    have_next_ = true;
    in_next_ = true;
  }
  expect_ = Expect::after_value;
  scalar_ = false;
  events_word_.clear();
  // Strings and brackets go to nested, which captures and tracks them. A scalar's first character
  // goes through after_top_value, so it is captured and collected like the rest.
  if (c == '"' || c == '{' || c == '[') return nested(c);
  if (!is_scalar_char(c)) return fail("an unexpected character");
  scalar_ = true;
  after_top_value(c);
}

void PageSkipper::after_top_value(char c) {
  if (c == ',') {
    // The comma and the closer are never captured: end_field clears in_next_ first, so next_ holds
    // the value alone.
    end_field();
    if (object_) {
      expect_ = Expect::key;
    } else {
      ++element_;
      expect_ = Expect::value;
    }
    return;
  }
  if (c == closer_of(open_.front())) {
    end_field();
    return end_top_value();
  }
  if (!scalar_ || !is_scalar_char(c)) return fail("an unexpected character");
  if (field_ == Field::events && events_word_.size() < 8) events_word_ += c;
  capture(c);
}

void PageSkipper::nested(char c) {
  capture(c);
  if (c == '"') {
    in_string_ = true;
  } else if (c == '{' || c == '[') {
    // open_ counts the page's own bracket too, so PAGE_MAX_DEPTH limits all open brackets
    // together.
    if (open_.size() >= PAGE_MAX_DEPTH) return fail("nested too deep");
    open_.push_back(c);
  } else if (c == '}' || c == ']') {
    if (c != closer_of(open_.back())) return fail("a bracket closed by another kind");
    open_.pop_back();
  } else if (c != ',' && c != ':' && !is_scalar_char(c)) {
    fail("an unexpected character");
  }
}

void PageSkipper::end_field() {
  in_next_ = false;
  // events_word_ holds at most 8 characters, so a longer word such as nullnull0 is kept as
  // nullnull, still differs from null, and is refused.
  if (field_ == Field::events && !events_word_.empty() && events_word_ != "null")
    fail("\"events\" is not a list");
  field_ = Field::other;
}

void PageSkipper::end_top_value() {
  // Removes the page's own bracket, leaving open_ empty.
  open_.pop_back();
  expect_ = Expect::done;
}

}  // namespace notify
