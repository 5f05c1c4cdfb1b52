#pragma once
// The clipboard through GTK, whose calls all run on the GTK thread: the thread
// that runs the loop of the given main context (the default one: the shell's
// main loop). A call made on that thread runs at once; a call from any other
// thread is posted to it and waited for, at most `wait` long.
//
// Clipboard work runs one operation at a time: an operation posted while
// another one waits for the clipboard's owner (GTK runs a nested loop then)
// is queued behind it. Nothing here takes a lock that the GTK thread could be
// waiting for, so a call on the GTK thread never deadlocks with a caller on
// another thread.

#include <chrono>
#include <memory>

#include "platform/clipboard.h"

typedef struct _GMainContext GMainContext;

namespace platform {

class GtkTextClipboard : public Clipboard {
 public:
  // `context`: the main context of the GTK thread; null for the default one.
  explicit GtkTextClipboard(GMainContext* context = nullptr,
                            std::chrono::milliseconds wait = std::chrono::seconds(10));
  ~GtkTextClipboard() override;
  GtkTextClipboard(const GtkTextClipboard&) = delete;
  GtkTextClipboard& operator=(const GtkTextClipboard&) = delete;

  base::Result<std::string> read_text() override;
  base::Status write_text(const std::string& text) override;

  struct Queue;

 private:
  GMainContext* context_;
  std::chrono::milliseconds wait_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace platform
