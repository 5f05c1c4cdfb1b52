/*
 * Serializes a Config to JSON, either compact or in the pretty layout, by appending to one string
 * through a small writer. write_config opens the top-level object, writes every field as a key
 * followed by its value in a fixed order, closes the object and takes the text. The writer keeps a
 * stack with one flag per open container that records whether it holds a value yet. element() uses
 * that flag to place commas, and close() uses it to decide whether the closing bracket goes on a
 * new line. Every open must be matched by a close before take() is called.
 */
#include "config/config.h"

#include <vector>

namespace config {
namespace {

// Writes JSON with either no white space or the pretty layout: two spaces per
// level, "key": value, and an empty container kept on one line as [] or {}.
class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  // Pushes a fresh "no value yet" flag, so the container's first element gets no leading comma.
  void open(char bracket) {
    out_ += bracket;
    has_value_.push_back(false);
  }

  void close(char bracket) {
    // An empty container gets no line break before its bracket, so it prints as [] or {} on one
    // line.
    bool had_value = has_value_.back();
    // The flag is popped before new_line so the closing bracket is indented one level less than
    // the container's elements.
    has_value_.pop_back();
    if (pretty_ && had_value) new_line();
    out_ += bracket;
  }

  // Starts an element of the innermost array.
  void element() {
    // A comma goes only before the second and later values of the same container.
    if (has_value_.back()) out_ += ',';
    has_value_.back() = true;
    if (pretty_) new_line();
  }

  // Starts an entry of the innermost object.
  void key(std::string_view name) {
    element();
    out_ += base::json_quote(name);
    out_ += pretty_ ? ": " : ":";
  }

  void text(std::string_view value) { out_ += base::json_quote(value); }
  void boolean(bool value) { out_ += value ? "true" : "false"; }

  void texts(const std::vector<std::string>& list) {
    open('[');
    for (const std::string& item : list) {
      element();
      text(item);
    }
    close(']');
  }

  void seen_apps(const std::vector<SeenApp>& list) {
    open('[');
    for (const SeenApp& app : list) {
      element();
      open('{');
      key("key");
      text(app.key);
      key("name");
      text(app.name);
      close('}');
    }
    close(']');
  }

  // Moves the buffer out, so nothing should be written through the writer afterwards.
  std::string take() { return std::move(out_); }

 private:
  void new_line() {
    out_ += '\n';
    // The indent is two spaces per open container. For example, a string inside "media_apps" sits
    // within the top object and the array, so it gets 4 spaces.
    out_.append(2 * has_value_.size(), ' ');
  }

  bool pretty_;
  std::string out_;
  std::vector<bool> has_value_;
};

std::string write_config(const Config& c, bool pretty) {
  Writer w(pretty);
  w.open('{');
  w.key("api_url"); w.text(c.api_url);
  w.key("access_token"); w.text(c.access_token);
  w.key("refresh_token"); w.text(c.refresh_token);
  w.key("scrobble_listenbrainz"); w.boolean(c.scrobble_listenbrainz);
  w.key("media_mode"); w.text(filter_mode_name(c.media_mode));
  w.key("media_apps"); w.texts(c.media_apps);
  w.key("seen_apps"); w.seen_apps(c.seen_apps);
  w.key("notifications"); w.boolean(c.notifications);
  w.key("notify_cursor"); w.text(c.notify_cursor);
  w.key("save_dir"); w.text(c.save_dir);
  w.key("open_links"); w.boolean(c.open_links);
  w.key("automations"); w.boolean(c.automations);
  w.key("automations_off"); w.texts(c.automations_off);
  w.key("run_commands"); w.text(command_mode_name(c.run_commands));
  w.key("approved_commands"); w.texts(c.approved_commands);
  w.key("share_clipboard"); w.boolean(c.share_clipboard);
  w.close('}');
  return w.take();
}

}  // namespace

std::string serialize_config(const Config& c) { return write_config(c, false); }

std::string pretty_config(const Config& c) { return write_config(c, true); }

}  // namespace config
