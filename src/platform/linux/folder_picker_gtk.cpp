#include "platform/linux/folder_picker_gtk.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

namespace platform {
namespace {

using Answer = base::Result<std::optional<std::filesystem::path>>;

struct Pick {
  std::string title;
  std::promise<Answer> answer;
  GtkFileChooserNative* chooser = nullptr;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pick> pick(static_cast<Pick*>(data));
  if (response != GTK_RESPONSE_ACCEPT) {
    pick->answer.set_value(std::optional<std::filesystem::path>());
  } else {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    char* path = file ? g_file_get_path(file) : nullptr;
    if (path)
      pick->answer.set_value(std::optional<std::filesystem::path>(path));
    else
      pick->answer.set_value(base::error("The chosen folder is not a local folder."));
    g_free(path);
    if (file) g_object_unref(file);
  }
  g_object_unref(pick->chooser);
}

gboolean show_chooser(gpointer data) {
  auto* pick = static_cast<Pick*>(data);
  pick->chooser = gtk_file_chooser_native_new(pick->title.c_str(), nullptr,
                                              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr,
                                              nullptr);
  g_signal_connect(pick->chooser, "response", G_CALLBACK(on_response), pick);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(pick->chooser));
  return G_SOURCE_REMOVE;
}

}  // namespace

Answer GtkFolderPicker::pick_folder(const std::string& title) {
  auto* pick = new Pick{title, {}, nullptr};
  auto answer = pick->answer.get_future();
  g_main_context_invoke(nullptr, show_chooser, pick);
  return answer.get();
}

}  // namespace platform
