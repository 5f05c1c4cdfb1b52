// The web engine's right-click menu. Its page entries (Back, Forward, Stop,
// Reload, links, images) do not belong in an app's window, and a reload would
// throw away what was typed; in a text field or on a selection the editing
// entries stay.

#include <array>

#include "shell/shell_internal.h"

namespace shell {
namespace {

constexpr std::array<WebKitContextMenuAction, 7> EDITING = {
    WEBKIT_CONTEXT_MENU_ACTION_CUT,         WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,       WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
};

bool is_editing(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return false;
  WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
  for (WebKitContextMenuAction a : EDITING) {
    if (a == action) return true;
  }
  return false;
}

// Keeps only the editing entries; no menu at all when none is left.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (!is_editing(item)) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void attach_context_menu(Window& window) {
  g_signal_connect(window.view, "context-menu", G_CALLBACK(on_context_menu), &window);
}

}  // namespace shell
