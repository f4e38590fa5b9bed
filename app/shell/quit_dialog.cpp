/*
 * Asks whether to disconnect before quitting through a GTK message dialog with three buttons,
 * styled dark by a screen-wide CSS provider whose rules reach only widgets of the qv-dark class.
 * The answer reaches the caller through answered once, from the response handler, after the dialog
 * is destroyed; closing the dialog any other way counts as Cancel. The dialog is modal only over a
 * parent, and asks to stay above other windows either way.
 */
#include "app/shell/quit_dialog.h"

#include <utility>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "app/app_identity.h"

namespace qv {
namespace {

// Our own positive response ids; GTK's predefined responses are negative, so the two cannot
// collide.
constexpr int kDisconnectAndQuit = 1;
constexpr int kQuitStayConnected = 2;

// The page's colours (styles.css): background #16141C, text white, weak
// surfaces #292733, the interaction violet. Only windows with the class
// qv-dark take them; GTK's other dialogs (the file chooser) keep the theme.
constexpr const char* kDarkCss = R"CSS(
.qv-dark, .qv-dark box, .qv-dark .dialog-action-area {
  background-color: #16141C;
  background-image: none;
  color: #EDE9F4;
}
.qv-dark label { color: #EDE9F4; }
.qv-dark button {
  background-image: none;
  background-color: #292733;
  color: #FFFFFF;
  border: 1px solid rgba(255, 255, 255, 0.1);
  border-radius: 8px;
  box-shadow: none;
  text-shadow: none;
  -gtk-icon-shadow: none;
  padding: 6px 14px;
  margin: 4px;
}
.qv-dark button label { color: #FFFFFF; }
.qv-dark button:hover { background-color: #3F3D48; }
.qv-dark button:active { background-color: #4A4658; }
.qv-dark button:focus { border-color: #6D4AFF; }
.qv-dark button.suggested-action { background-color: #6D4AFF; border-color: #6D4AFF; }
.qv-dark button.suggested-action:hover { background-color: #7C5CFF; }
.qv-dark button.suggested-action:active { background-color: #8A6EFF; }
)CSS";

// The provider is added once per process, since each further call would stack another copy on the
// screen. The screen keeps its own reference, so ours is dropped.
void load_dark_style_once() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  GtkCssProvider* css = gtk_css_provider_new();
  // A parse error is ignored (no GError), which leaves the dialog in the theme's look.
  gtk_css_provider_load_from_data(css, kDarkCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// The title bar belongs to the window manager: ask it for its dark look.
void on_realize(GtkWidget* widget, gpointer) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* window = gtk_widget_get_window(widget);
  // The variant hint exists only for X11 windows; on any other backend the title bar keeps its
  // default look.
  if (window && GDK_IS_X11_WINDOW(window)) gdk_x11_window_set_theme_variant(window, const_cast<char*>("dark"));
#else
  (void)widget;
#endif
}

// Boxed so the std::function can travel through the signal's gpointer; on_response frees it.
struct Asked {
  std::function<void(QuitChoice)> answered;
};

// Any response other than the two ids maps to Cancel, for example GTK_RESPONSE_CANCEL or
// GTK_RESPONSE_DELETE_EVENT from closing the window.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* asked = static_cast<Asked*>(data);
  QuitChoice choice = QuitChoice::Cancel;
  if (response == kDisconnectAndQuit) choice = QuitChoice::DisconnectAndQuit;
  if (response == kQuitStayConnected) choice = QuitChoice::QuitStayConnected;
  // Moved out before the holder is deleted, so the callback can still run after both the holder
  // and the dialog are gone.
  auto answered = std::move(asked->answered);
  delete asked;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (answered) answered(choice);
}

}  // namespace

GtkWindow* ask_disconnect_before_quitting(GtkWindow* parent, std::function<void(QuitChoice)> answered) {
  load_dark_style_once();
  // Without a parent the flags are empty, since destroy-with-parent would have nothing to follow.
  GtkWidget* widget = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags{},
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Disconnect before quitting?");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget),
                                           "The tunnel stays up after Quarvelin VPN quits unless you disconnect.");
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, kProductName);
  if (parent) {
    // The returned list is new, but its pixbufs still belong to the parent, so only the list is
    // freed; set_icon_list takes its own references.
    if (GList* icons = gtk_window_get_icon_list(parent)) {
      gtk_window_set_icon_list(window, icons);
      g_list_free(icons);
    }
  }
  gtk_window_set_position(window, parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_window_set_modal(window, parent != nullptr);
  gtk_window_set_keep_above(window, TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), "qv-dark");
  g_signal_connect(widget, "realize", G_CALLBACK(on_realize), nullptr);

  GtkDialog* dialog = GTK_DIALOG(widget);
  gtk_dialog_add_button(dialog, "Disconnect and quit", kDisconnectAndQuit);
  gtk_dialog_add_button(dialog, "Quit and stay connected", kQuitStayConnected);
  gtk_dialog_add_button(dialog, "Cancel", GTK_RESPONSE_CANCEL);
  // Makes Disconnect and quit the button that Enter activates.
  gtk_dialog_set_default_response(dialog, kDisconnectAndQuit);
  if (GtkWidget* suggested = gtk_dialog_get_widget_for_response(dialog, kDisconnectAndQuit)) {
    // Gives the button the violet look from the suggested-action rules in kDarkCss.
    gtk_style_context_add_class(gtk_widget_get_style_context(suggested), "suggested-action");
  }
  g_signal_connect(widget, "response", G_CALLBACK(on_response), new Asked{std::move(answered)});
  gtk_window_present(window);
  // Returned so the caller can keep hold of the dialog; the answer still arrives only through the
  // callback.
  return window;
}

}  // namespace qv
