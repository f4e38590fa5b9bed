#include "app/uninstall_cleanup.h"

#include "app/commands/tunnel_record.h"

#include "account/http_client.h"
#include "account/session_file.h"
#include "platform/log.h"
#include "tunnel/driver_select.h"

namespace qv {

void cleanup() {
  if (const auto session = load_session()) {
    const ClientSettings client = make_client();
    const Header bearer{"Authorization", "Bearer " + session->token};

    // One after the other, never together; neither answer is read, and a
    // refused, failed or timed-out request changes nothing below.
    HttpRequest disconnect{.method = "POST",
                           .url = session->base + "/api/disconnect",
                           .headers = {bearer, {"Content-Type", "application/json"}},
                           .body = "{}",
                           .read_body = ReadBody::Never};
    (void)http_send(client, disconnect);

    HttpRequest logout{.method = "POST",
                       .url = session->base + "/api/logout",
                       .headers = {bearer},
                       .body = {},
                       .read_body = ReadBody::Never};
    // Whatever the service answered, the session is gone there (a refused
    // token is no session either); only a request that never reached it
    // leaves the session open, and the log must not say otherwise.
    if (auto answered = http_send(client, logout)) {
      log_line("cleanup: server session revoked");
    } else {
      log_line("cleanup: server session not revoked: " + answered.error());
    }
  }

  // Unattended: the driver stops the tunnel without asking for anything it
  // would need a prompt for on Windows.
  tunnel_driver().take_down(TeardownFor::Uninstall);
  clear_tunnel_record();
  clear_session();
  log_line("cleanup: done");
}

int run_uninstall_cleanup() {
  cleanup();
  return 0;
}

}  // namespace qv
