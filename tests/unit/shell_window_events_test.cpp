/*
 * Tests two window-event functions against tables of expected results. One function reads an int64
 * id from a window label of exactly "ask-" followed by an optionally signed decimal number. The
 * other picks the action for a window event from the label and whether a tray is shown. Each case
 * names its label, so a failure points to the row that broke.
 */
#include "app/window_events.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(WindowEvents, AskIdFromLabel) {
  struct C {
    const char* label;
    std::optional<std::int64_t> id;
  };
  // The text after "ask-" must be the whole number, with at most one sign and no spaces. So
  // "ask--3" gives -3, while "ask-9223372036854775808", one past the int64 maximum, gives no id.
  const C cases[] = {
      {"ask-42", 42},
      {"ask-007", 7},
      {"ask--3", -3},
      {"ask-+5", 5},
      {"ask-9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"ask--9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"ask-9223372036854775808", std::nullopt},  // overflow
      {"ask-", std::nullopt},
      {"ask-x", std::nullopt},
      {"ask-12x", std::nullopt},
      {"ask-+", std::nullopt},
      {"ask--", std::nullopt},
      {"ask-+-1", std::nullopt},
      {"ask- 1", std::nullopt},
      {"ask-1 ", std::nullopt},
      {"ask42", std::nullopt},
      {"Ask-42", std::nullopt},
      {"main", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::ask_id_from_label(c.label), c.id) << c.label;
  }
}

// The close of each window, with and without a tray host to bring a hidden
// window back. No ask 42 is waiting: its dismissal is dropped and the window
// still closes.
TEST(WindowEvents, CloseHidesWithATrayQuitsWithoutAndClosesQuestionWindows) {
  using app::CloseAction;
  using app::WindowEvent;
  struct Case {
    const char* label;
    WindowEvent event;
    bool tray_shown;
    CloseAction action;
  };
  // "ask-" and "ask-a" carry no id, so they hide even without a tray, where "main" quits. Only
  // "ask-42" closes.
  const Case cases[] = {
      {"main", WindowEvent::close_requested, true, CloseAction::hide},
      {"main", WindowEvent::close_requested, false, CloseAction::quit},
      {"ask-", WindowEvent::close_requested, true, CloseAction::hide},
      {"ask-a", WindowEvent::close_requested, false, CloseAction::hide},
      {"ask-42", WindowEvent::close_requested, true, CloseAction::close},
      {"ask-42", WindowEvent::close_requested, false, CloseAction::close},
      {"main", WindowEvent::other, false, CloseAction::none},
      {"ask-42", WindowEvent::other, true, CloseAction::none},
  };
  for (const Case& c : cases) {
    // The message adds the tray state, because the same label appears with both values.
    EXPECT_EQ(app::on_window_event(c.label, c.event, c.tray_shown), c.action)
        << c.label << (c.tray_shown ? " with" : " without") << " a tray";
  }
}

}  // namespace
