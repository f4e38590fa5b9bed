/*
 * Hooks two web-view signals. On decide-policy, every new-window request and every navigation
 * outside the app's URI prefix is ignored and logged. On create, the null answer means no new web
 * view is opened.
 */
#include "app/shell/navigation_guard.h"

#include <string>

#include "app/shell/page_scheme.h"
#include "platform/log.h"

namespace qv {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Response decisions carry no navigation action; FALSE leaves them to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_app_uri(uri)) {
    log_line("shell: blocked a navigation away from the app's page");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // FALSE lets WebKit apply its default, which lets the navigation go ahead.
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void install_navigation_guard(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace qv
