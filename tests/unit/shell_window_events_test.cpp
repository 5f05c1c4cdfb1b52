#include "app/window_events.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(WindowEvents, AskIdFromLabel) {
  struct C {
    const char* label;
    std::optional<std::int64_t> id;
  };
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

TEST(WindowEvents, CloseHidesEveryWindowButQuestionWindows) {
  using app::CloseAction;
  using app::WindowEvent;
  EXPECT_EQ(app::on_window_event("main", WindowEvent::close_requested), CloseAction::hide);
  EXPECT_EQ(app::on_window_event("ask-", WindowEvent::close_requested), CloseAction::hide);
  EXPECT_EQ(app::on_window_event("ask-a", WindowEvent::close_requested), CloseAction::hide);
  // No ask 42 is waiting: the dismissal is dropped and the window still closes.
  EXPECT_EQ(app::on_window_event("ask-42", WindowEvent::close_requested), CloseAction::close);
  EXPECT_EQ(app::on_window_event("main", WindowEvent::other), CloseAction::none);
  EXPECT_EQ(app::on_window_event("ask-42", WindowEvent::other), CloseAction::none);
}

}  // namespace
