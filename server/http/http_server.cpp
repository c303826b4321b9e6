#include "server/http/http_server.h"

#include "server/http/http_connection.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <stdexcept>
#include <sys/resource.h>
#include <system_error>
#include <thread>

namespace ferro {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

// The address as the protocol layer sees it: IPv4 clients of a dual-stack
// socket keep their IPv4 form.
std::string AddressText(const net::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

// Every idle connection holds a descriptor: the soft limit goes up to the
// hard one.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

// Connections that one I/O context takes before the next one gets any.
constexpr std::size_t kConnectionsPerBlock = 16;
// Threads that make the pieces of replies, at least (else one per I/O
// thread).
constexpr unsigned kLeastProducers = 4;

struct HttpServer::Impl {
    Impl(HttpHandler handler, HttpServerOptions options)
        : core(std::move(handler), std::move(options)) {}

    void Accept();
    void OnAccept(const error_code& ec, std::size_t io, HttpConnection::Socket socket);

    HttpServerCore core;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<net::steady_timer> retryTimer;
    std::vector<std::thread> ioThreads;
    mutable std::mutex mutex;
    bool running = false;
    std::uint16_t boundPort = 0;
};

void HttpServer::Impl::Accept() {
    // New connections fill the I/O contexts in blocks: a few busy
    // connections share a thread, which then finds work waiting more often
    // than it sleeps, while many connections still spread over every thread.
    const std::size_t block = core.counter.total() / kConnectionsPerBlock;
    const std::size_t io = block % core.io.size();
    acceptor->async_accept(core.io[io]->get_executor(),
                           [this, io](const error_code& ec, HttpConnection::Socket socket) {
                               OnAccept(ec, io, std::move(socket));
                           });
}

void HttpServer::Impl::OnAccept(const error_code& ec, std::size_t io,
                                HttpConnection::Socket socket) {
    if (ec == net::error::operation_aborted || !acceptor->is_open())
        return;
    if (ec) {
        // Out of descriptors or memory: give open connections a moment to end.
        retryTimer->expires_after(std::chrono::milliseconds(50));
        retryTimer->async_wait([this](const error_code& waitEc) {
            if (!waitEc)
                Accept();
        });
        return;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const tcp::endpoint peer = socket.remote_endpoint(ignored);
    std::string address = AddressText(peer.address());
    std::string key = AddressLimitKey(address);
    // A client at its own limit is refused before anyone makes room.
    auto admit = core.counter.TryAdd(key);
    if (admit == ConnectionCounter::Admit::TooManyInAll) {
        // The connection that has waited longest for a request makes room.
        // (Should it begin a request before it is closed, both stay: the
        // limit is passed by one for a while.) Only this thread adds
        // connections, so the address still has room.
        if (HttpConnection::CloseOldestIdle(core))
            admit = core.counter.TryAdd(key, true);
    }
    const bool counted = admit == ConnectionCounter::Admit::Yes;
    auto connection = std::make_shared<HttpConnection>(core, io, std::move(socket), address,
                                                       peer.port(), counted ? key : "");
    if (counted) {
        net::post(connection->executor(), [connection] { connection->Start(); });
    } else {
        const std::string text = admit == ConnectionCounter::Admit::TooManyInAll
                                     ? "Too many connections: the server serves at most " +
                                           std::to_string(core.options.maxConnections) +
                                           " at once; try again later."
                                     : "Too many connections from " + key + ": at most " +
                                           std::to_string(core.options.maxConnectionsPerAddress) +
                                           " at once; try again later.";
        net::post(connection->executor(), [connection, text] { connection->Reject(503, text); });
    }
    Accept();
}

HttpServer::HttpServer(HttpHandler handler, HttpServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}

HttpServer::~HttpServer() {
    Stop();
}

void HttpServer::Start(std::uint16_t port) {
    Impl& s = *impl_;
    std::lock_guard lock(s.mutex);
    if (s.running)
        throw std::logic_error("the HTTP server is already active");
    const std::string where = s.core.options.bindAddress + " port " + std::to_string(port);

    error_code ec;
    const net::ip::address address = net::ip::make_address(s.core.options.bindAddress, ec);
    if (ec)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "Cannot listen on " + where + ": not a numeric address");
    RaiseDescriptorLimit();

    for (unsigned i = 0; i < s.core.ioThreads; ++i)
        s.core.io.push_back(std::make_unique<net::io_context>(1));
    auto acceptor = std::make_unique<tcp::acceptor>(*s.core.io[0]);
    auto open = [&](const tcp::endpoint& endpoint, bool dualStack) {
        error_code openEc;
        acceptor->open(endpoint.protocol(), openEc);
        if (openEc)
            return openEc;
        if (dualStack)
            acceptor->set_option(net::ip::v6_only(false), openEc);
        acceptor->set_option(tcp::acceptor::reuse_address(true), openEc);
        error_code bindEc;
        acceptor->bind(endpoint, bindEc);
        if (!bindEc)
            acceptor->listen(net::socket_base::max_listen_connections, bindEc);
        if (bindEc) {
            acceptor->close(openEc);
            return bindEc;
        }
        return error_code{};
    };
    const bool everyAddress = address.is_v6() && address.to_v6().is_unspecified();
    ec = open(tcp::endpoint(address, port), everyAddress);
    if (ec && everyAddress && ec != net::error::address_in_use) {
        // No IPv6 here: every IPv4 address.
        ec = open(tcp::endpoint(net::ip::address_v4::any(), port), false);
    }
    if (ec) {
        s.core.io.clear();
        throw std::system_error(std::error_code(ec.value(), std::generic_category()),
                                "Cannot listen on " + where);
    }
    s.boundPort = acceptor->local_endpoint(ec).port();
    s.acceptor = std::move(acceptor);
    s.retryTimer = std::make_unique<net::steady_timer>(*s.core.io[0]);
    s.core.workers = std::make_unique<WorkerPool>(std::max(s.core.options.workerThreads, 1u));
    s.core.producers = std::make_unique<WorkerPool>(std::max(s.core.ioThreads, kLeastProducers));
    s.core.stopping.Reset();
    s.Accept();

    for (auto& io : s.core.io)
        s.ioThreads.emplace_back([context = io.get()] {
            auto work = net::make_work_guard(*context); // runs until stopped
            for (;;) {
                try {
                    context->run();
                    return;
                } catch (...) {
                    // A failure of one handler ends that connection only.
                }
            }
        });
    s.running = true;
}

void HttpServer::Stop() {
    Impl& s = *impl_;
    std::lock_guard lock(s.mutex);
    if (!s.running)
        return;
    // No new connection comes in.
    net::post(*s.core.io[0], [&s] {
        error_code ignored;
        s.acceptor->close(ignored);
        s.retryTimer->cancel();
    });
    // Long work of handlers ends early, and no request goes to the workers
    // any more; the handlers that run finish.
    s.core.stopping.Cancel();
    s.core.workers->Shutdown();
    // Their replies (also those of work that the stop ended) go out while
    // the I/O threads still run: a short wait, never for a client that does
    // not take its reply.
    const auto until = std::chrono::steady_clock::now() + s.core.options.stopReplyWait;
    while (s.core.RepliesPending() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // No I/O thread runs after this.
    for (auto& io : s.core.io)
        io->stop();
    for (auto& t : s.ioThreads)
        t.join();
    s.ioThreads.clear();
    // Nothing waits for room any more: no wish is granted after this, so
    // none posts to an I/O context that goes.
    s.core.budget.CancelAll();
    s.core.spoolBudget.CancelAll();
    s.core.workers.reset();
    s.core.producers->Shutdown();
    s.core.producers.reset();
    s.retryTimer.reset();
    s.acceptor.reset();
    // Destroying the I/O contexts destroys every waiting operation and with
    // them the connections, which close their sockets. The first goes first:
    // an accept that waited there holds a socket of another one.
    for (auto& io : s.core.io)
        io.reset();
    s.core.io.clear();
    s.boundPort = 0;
    s.running = false;
}

bool HttpServer::active() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->running;
}

std::uint16_t HttpServer::port() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->boundPort;
}

std::size_t HttpServer::connectionCount() const {
    return impl_->core.counter.total();
}

std::size_t HttpServer::idleConnectionCount() const {
    return impl_->core.idle.size();
}

} // namespace ferro
