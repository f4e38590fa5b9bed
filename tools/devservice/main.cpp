// qv-devservice: a local stand-in for the hosted VPN service and the public
// geolocation endpoint, on 127.0.0.1, with everything kept in memory.
#include "api_server.hpp"
#include "geo_server.hpp"
#include "options.hpp"
#include "service_state.hpp"

#include <httplib.h>

#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <memory>
#include <optional>
#include <thread>

namespace {

// httplib listens with a backlog of 5; a burst of a thousand calls from one
// client would see connections dropped and wait out its timeout. Note the
// socket as it is made, then listen again with the system's largest backlog
// (listen on a listening socket only changes its backlog).
int bind_local(httplib::Server& server, int port) {
    auto listening = std::make_shared<int>(-1);
    server.set_socket_options([listening](socket_t sock) {
        httplib::default_socket_options(sock);
        *listening = sock;
    });
    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound >= 0 && *listening >= 0) ::listen(*listening, SOMAXCONN);
    return bound;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::fprintf(stderr, "qv-devservice: %s\n%s", options.error().c_str(), usage_text());
        return 2;
    }
    if (options->help) {
        std::fputs(usage_text(), stdout);
        return 0;
    }

    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Exit mode needs the exit's key before anything is served: without it no
    // profile could ever connect.
    std::optional<ExitSetup> exit;
    if (!options->exit.interface.empty()) {
        const ExitLink link{options->exit.interface, options->exit.netns};
        auto public_key = read_exit_public_key(link);
        if (!public_key) {
            std::fprintf(stderr, "qv-devservice: cannot read the exit's public key from %s: %s\n",
                         link.interface.c_str(), public_key.error().c_str());
            return 1;
        }
        exit = ExitSetup{link, *public_key, options->exit.endpoint, options->exit.address, options->exit.subnet,
                         options->exit.dns};
    }

    ServiceState state;
    httplib::Server api;
    httplib::Server geo;
    const int api_port = bind_local(api, options->port);
    if (api_port <= 0) {
        std::fprintf(stderr, "qv-devservice: cannot listen on 127.0.0.1:%d\n", options->port);
        return 1;
    }
    const int geo_port = bind_local(geo, options->geo_port);
    if (geo_port <= 0) {
        std::fprintf(stderr, "qv-devservice: cannot listen on 127.0.0.1:%d\n", options->geo_port);
        return 1;
    }
    if (auto ok = init_state(state, options->user, options->password,
                             std::chrono::milliseconds(options->exit_delay_ms), api_port, std::move(exit));
        !ok) {
        std::fprintf(stderr, "qv-devservice: %s\n", ok.error().c_str());
        return 1;
    }
    setup_api_server(api, state);
    setup_geo_server(geo, state);

    std::thread api_thread([&api] { api.listen_after_bind(); });
    std::thread geo_thread([&geo] { geo.listen_after_bind(); });
    // httplib's stop() does nothing until its loop has started, and a stop
    // signal that came before would leave the loop running for ever.
    while (!api.is_running() || !geo.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Both sockets already listen (bind_* did that), so clients may connect now.
    std::printf("{\"api\":\"http://127.0.0.1:%d\",\"geo\":\"http://127.0.0.1:%d/\"}\n", api_port, geo_port);
    std::fflush(stdout);
    if (state.exit)
        std::fprintf(stderr,
                     "[devservice] serving account \"%s\", exit mode: peers on %s%s%s, endpoint %s, "
                     "exit address %s, tunnel subnet %s\n",
                     options->user.c_str(), state.exit->link.interface.c_str(),
                     state.exit->link.netns.empty() ? "" : " in network namespace ",
                     state.exit->link.netns.c_str(), state.exit->endpoint.c_str(), state.exit->address.c_str(),
                     subnet_text(state.exit->subnet).c_str());
    else
        std::fprintf(stderr, "[devservice] serving account \"%s\", exit delay %d ms\n", options->user.c_str(),
                     options->exit_delay_ms);

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    std::fprintf(stderr, "[devservice] stopping (signal %d)\n", signal_number);
    api.stop();
    geo.stop();
    api_thread.join();
    geo_thread.join();
    return 0;
}
