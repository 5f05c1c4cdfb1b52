#include "platform/linux/file_picker_gtk.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace platform {
namespace {

struct PickJob {
  std::string title;
  std::function<void(PickedFiles)> done;
};

// The entries of a dialog that was accepted: paths where GIO has one, the
// URI otherwise.
std::vector<std::string> chosen_entries(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* it = files; it; it = it->next) {
    GFile* file = G_FILE(it->data);
    if (char* path = g_file_get_path(file)) {
      out.emplace_back(path);
      g_free(path);
    } else if (char* uri = g_file_get_uri(file)) {
      out.emplace_back(uri);
      g_free(uri);
    }
  }
  g_slist_free_full(files, g_object_unref);
  return out;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer user) {
  std::unique_ptr<PickJob> job(static_cast<PickJob*>(user));
  PickedFiles picked;
  if (response == GTK_RESPONSE_ACCEPT) picked = chosen_entries(GTK_FILE_CHOOSER(dialog));
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  job->done(std::move(picked));
}

gboolean open_dialog(gpointer user) {
  auto* job = static_cast<PickJob*>(user);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      job->title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), FALSE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

void GtkFilePicker::pick_files(const std::string& title, std::function<void(PickedFiles)> done) {
  auto* job = new PickJob{title, std::move(done)};
  g_main_context_invoke(nullptr, open_dialog, job);
}

}  // namespace platform
