// The entry: start-up, then the HTTP service with its five routes, the
// key checks and the endpoint handlers.
#include <cstdlib>  // defines __GLIBC__ where the C library is glibc
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <chrono>
#include <cstdint>
#include <ctime>
#include <csignal>
#include <exception>
#include <optional>
#include <string>

#include "api/access_key.h"
#include "api/query_int.h"
#include "api/respond.h"
#include "config/conf.h"
#include "config/startup.h"
#include "core/console.h"
#include "core/inherited_descriptors.h"
#include "core/ip_address.h"
#include "core/quote.h"
#include "core/termination_signals.h"
#include "hoststats/command_groups.h"
#include "httpkit/recovery.h"
#include "httpkit/router.h"
#include "httpkit/server.h"
#include "httpkit/tls.h"
#include "stat/get_stat.h"

// Written during start-up only, read-only while the service runs.
vesk::Conf CONF;

namespace {

using vesk::httpkit::Context;
using vesk::api::resp;
using vesk::json::Value;

// How long start-up waits for its console lines to be written, before the
// port opens (so they are out by the time a client can connect) or before
// an exit that would lose them: a console nobody reads holds it no longer.
constexpr std::chrono::milliseconds kStartFlush{1000};

void Stat(Context& c) {
    auto snapshot = vesk::stat::GetStat();
    if (!snapshot) {
        resp(c, 500, false, "获取系统状态失败: " + snapshot.error().text);
        return;
    }
    resp(c, 200, true, std::move(snapshot).value());
}

// The key gate of every route: writes the check's console line in its
// wording (refused requests are logged too), then tests the header key and
// the query key against the configured key. A right key goes on to
// `onRight`; a wrong one is answered with a JSON 500 and the chain stops
// there (the connection stays open).
void keyGate(Context& c, std::string_view wording, void (*onRight)(Context&)) {
    std::string headerKey = c.header("key");
    std::string queryKey = c.query("key");
    vesk::writeStdout(vesk::api::keyLine(wording, headerKey, queryKey, CONF.Key));
    if (!vesk::api::keyIsRight(headerKey, queryKey, CONF.Key)) {
        resp(c, 500, false, "Api key Incorrect");
        c.abort();
        return;
    }
    c.vouchForClient();
    onRight(c);
}

// The gate of /iperf3, /iperf3ws, /mtr and /walled: a right key runs the
// rest of the chain.
void checkKey(Context& c) {
    keyGate(c, "请求密钥: [%s], 查询密钥: [%s], 配置密钥: [%s]\n", [](Context& next) { next.next(); });
}

// The /stat route's only handler: the same gate in its own wording, which
// calls Stat itself.
void checkStatKey(Context& c) { keyGate(c, "请求头密钥: [%s], 查询密钥: [%s], 配置密钥: [%s]\n", Stat); }

void MTR(Context& c) {
    Value data = Value::map();
    data.set("host", c.query("host"));
    data.set("count", vesk::api::mtrCount(c.query("count")));
    data.set("message", "MTR功能暂时禁用，等待依赖问题解决");
    resp(c, 200, true, std::move(data));
}

void iperfAnswer(Context& c, const char* message) {
    Value data = Value::map();
    data.set("host", c.query("host"));
    data.set("port", vesk::api::iperfPort(c.query("port")));
    data.set("message", message);
    resp(c, 200, true, std::move(data));
}

void Iperf3(Context& c) { iperfAnswer(c, "Iperf3功能暂时禁用，等待依赖问题解决"); }

void Iperf3Ws(Context& c) { iperfAnswer(c, "Iperf3 WebSocket功能暂时禁用，等待依赖问题解决"); }

// The HTTPS context when the configuration asks for one (nullptr for plain
// HTTP); an error line when its files are missing, unreadable or do not
// go together.
vesk::Result<std::unique_ptr<vesk::httpkit::TlsContext>> loadTls() {
    if (CONF.TlsCert.empty() && CONF.TlsKey.empty()) {
        if (!CONF.TlsClientCa.empty()) return vesk::Error{"TLS: a client CA needs a certificate and a key (-tls-cert and -tls-key)"};
        return std::unique_ptr<vesk::httpkit::TlsContext>();
    }
    if (CONF.TlsKey.empty()) return vesk::Error{"TLS: certificate " + CONF.TlsCert + " given without a key (-tls-key)"};
    if (CONF.TlsCert.empty()) return vesk::Error{"TLS: key " + CONF.TlsKey + " given without a certificate (-tls-cert)"};
    return vesk::httpkit::TlsContext::load({CONF.TlsCert, CONF.TlsKey, CONF.TlsClientCa});
}

// Serves until the process is killed; returns only when the service
// cannot start, after reporting why, with the exit status: 2 for a port
// outside 0..65535 or a thread or memory failure during start-up, a
// mistake like any other (the systemd unit does not restart on 2), 1 for a
// port in use or not permitted.
int API() {
    vesk::httpkit::Router router;
    std::unique_ptr<vesk::httpkit::TlsContext> tlsContext;  // outlives the server
    std::optional<vesk::httpkit::Server> server;
    try {
        auto tls = loadTls();
        if (!tls) {
            vesk::writeStderrNow(tls.error().text + "\n", kStartFlush);
            return 2;
        }
        tlsContext = std::move(tls.value());
        // Before the start-up lines, as a bad option would be: the file's
        // "listen" is checked here, the option's when it was parsed.
        std::optional<vesk::IpAddress> listenAddress;
        if (!CONF.Listen.empty()) {
            listenAddress = vesk::parseIpAddress(CONF.Listen);
            if (!listenAddress) {
                vesk::writeStderrNow("listen: " + vesk::quote(CONF.Listen) + " is not an IP address\n", kStartFlush);
                return 2;
            }
        }
        router.use(vesk::httpkit::recovery());
        router.get("/stat", {checkStatKey});
        router.get("/iperf3", {checkKey, Iperf3});
        router.get("/iperf3ws", {checkKey, Iperf3Ws});
        router.get("/mtr", {checkKey, MTR});
        router.get("/walled", {checkKey, Stat});

        // A console nobody reads must neither kill the agent (a closed pipe
        // gives EPIPE, not SIGPIPE; the commands get the default back) nor
        // keep the port closed or stall its requests: every line from here
        // on, the start-up lines too, goes through the writer's queue.
        std::signal(SIGPIPE, SIG_IGN);
        vesk::closeInheritedOnExec();
        vesk::startConsoleWriter();
        vesk::writeStdout("Api port: " + std::to_string(CONF.Port) + "\n");
        vesk::writeStdout(std::string("Api key: ") + std::string(vesk::api::shownKey(CONF.Key)) + "\n");
        if (CONF.Key.empty()) vesk::writeStderr(vesk::api::kNoKeyWarning);
        if (tlsContext) {
            vesk::writeStderr("HTTPS only: certificate " + CONF.TlsCert +
                              (CONF.TlsClientCa.empty() ? std::string() : ", client certificates signed by " + CONF.TlsClientCa) +
                              "\n");
            // The clock of a router may be wrong: said, and served all the same.
            if (const auto& dates = tlsContext->certificateDates())
                if (auto warning = vesk::httpkit::certificateWarning(CONF.TlsCert, *dates, std::int64_t(std::time(nullptr))))
                    vesk::writeStderr(*warning);
            if (vesk::httpkit::readableByOthers(CONF.TlsKey))
                vesk::writeStderr("warning: the TLS key " + CONF.TlsKey +
                                  " can be read by other users: make it readable by the agent's user or group alone"
                                  " (chmod 600 or 640)\n");
        }
        if (listenAddress && !vesk::addressIsUp(*listenAddress))
            vesk::writeStderr("warning: " + CONF.Listen +
                              " is on no interface yet: the port is bound to it, and connections come once it is up\n");
        vesk::flushConsole(kStartFlush);

        server.emplace(router, vesk::httpkit::ServerLimits{}, vesk::httpkit::WriteFailureLog{.sink = {}, .key = CONF.Key});
        server->useTls(tlsContext.get());
        if (vesk::Status listening = server->listen(CONF.Port, CONF.Listen); !listening) {
            vesk::flushConsole(kStartFlush);
            vesk::writeStderrNow(listening.error().text + "\n", kStartFlush);
            return vesk::httpkit::isPortNumber(CONF.Port) ? 1 : 2;
        }
    } catch (const std::exception& e) {
        // No thread or memory to start with (a tight address-space or
        // process limit): a message and status 2, never an abort.
        vesk::flushConsole(kStartFlush);
        vesk::writeStderrNow(std::string("start-up failed: ") + e.what() + "\n", kStartFlush);
        return 2;
    }
    server->run();
    return 1;  // run() only returns once stopped, which the agent never asks for
}

}  // namespace

int main(int argc, char** argv) {
    vesk::openStandardDescriptors();
    vesk::config::StartupOutcome outcome = vesk::config::startup(argc, argv, CONF);
    if (!outcome.serve) return outcome.exitCode;
#ifdef __GLIBC__
    // One malloc arena for all connection threads: per-thread arenas keep
    // what finished connections freed, memory a small router cannot spare.
    // (musl's malloc has a single heap already.)
    mallopt(M_ARENA_MAX, 1);
#endif
    // Before any other thread starts: the commands end with the agent.
    if (vesk::Status s = vesk::endOnTerminationSignals(vesk::hoststats::endCommandGroups); !s) {
        vesk::writeStderr(s.error().text + "\n");
        return 2;
    }
    return API();  // the service only stops when it could not listen
}
