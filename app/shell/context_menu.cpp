/*
 * Cuts the web view's right-click menu down to Cut, Copy and Paste: on each context-menu signal
 * every other item is collected first and then removed.
 */
#include "app/shell/context_menu.h"

namespace qv {
namespace {

// Judged by stock action, so an item with a custom action falls to default and is removed.
bool wanted(WebKitContextMenuItem* item) {
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      return true;
    default:
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
  // Removing while walking the list would free the node being walked.
  GList* unwanted = nullptr;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
    // Prepending costs nothing per item, and removal order does not matter.
    if (!wanted(item)) unwanted = g_list_prepend(unwanted, item);
  }
  for (GList* i = unwanted; i; i = i->next) webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(i->data));
  g_list_free(unwanted);
  // Nothing left: no menu at all.
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

void install_context_menu_filter(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace qv
