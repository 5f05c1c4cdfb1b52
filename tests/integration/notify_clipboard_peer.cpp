// Another program on the same display, for the clipboard tests.
//
//   notify_clipboard_peer read        prints the clipboard's text, or "<none>"
//   notify_clipboard_peer text TEXT   owns the clipboard with TEXT
//   notify_clipboard_peer image       owns the clipboard with a picture only
//
// An owner prints "ready" once it holds the clipboard and keeps it until its
// standard input ends, then exits (the clipboard is left empty).

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

namespace {

gboolean on_input(GIOChannel*, GIOCondition, gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void serve_until_input_ends() {
  std::printf("ready\n");
  std::fflush(stdout);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  gtk_main();
  g_io_channel_unref(in);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc < 2) return 2;
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (std::strcmp(argv[1], "read") == 0) {
    gchar* text = gtk_clipboard_wait_for_text(cb);
    std::printf("%s\n", text ? text : "<none>");
    g_free(text);
    return 0;
  }
  if (std::strcmp(argv[1], "text") == 0 && argc > 2) {
    gtk_clipboard_set_text(cb, argv[2], -1);
  } else if (std::strcmp(argv[1], "image") == 0) {
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
    gdk_pixbuf_fill(picture, 0xff0000ff);
    gtk_clipboard_set_image(cb, picture);
    g_object_unref(picture);
  } else {
    return 2;
  }
  serve_until_input_ends();
  return 0;
}
