#pragma once

#include "server/http/cancellation.h"
#include "server/http/http_limits.h"
#include "server/http/http_request_reader.h"
#include "server/http/http_server.h"
#include "server/http/reply_budget.h"
#include "server/http/worker_pool.h"

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferro {

// What the connections of one server share.
struct HttpServerCore {
    HttpServerCore(HttpHandler h, HttpServerOptions o);

    // Runs the handler; a failure or an impossible status becomes a plain
    // 500 reply.
    void RunHandler(const HttpRequest& request, HttpResponse& response) const;

    HttpHandler handler;
    HttpServerOptions options;
    ConnectionCounter counter;
    SharedBudget budget;
    SharedBudget spoolBudget; // disk room of spooled bodies
    ReplyBudget replyBudget;
    // The I/O threads to run (options.ioThreads, or one per processor).
    unsigned ioThreads;
    // One list per I/O thread.
    IdleConnections idle;
    // One I/O context per I/O thread, each run by its thread alone: a
    // connection lives on one of them, so its handlers never run at once
    // and need no strand or lock.
    std::vector<std::unique_ptr<boost::asio::io_context>> io;
    // The handlers.
    std::unique_ptr<WorkerPool> workers;
    // The pieces of replies made as their clients take them: never behind
    // a handler.
    std::unique_ptr<WorkerPool> producers;
    // Given when the server stops: it gives the cancellation of every
    // handler's long work, and no request goes to the workers after it.
    Cancellation stopping;

    // Replies that handlers made on the workers and that their sockets have
    // not taken yet, counted per I/O thread: a stop lets them go out before
    // it ends the I/O.
    struct alignas(64) PendingReplies {
        std::atomic<std::size_t> count{0};
    };
    std::vector<PendingReplies> pendingReplies;
    std::size_t RepliesPending() const;
};

// One client connection, served event-driven on the I/O threads: it waits
// for a request without a thread and without a read buffer, reads and
// checks it under its deadlines, hands it to the worker pool (or handles it
// inline) and writes the reply.
class HttpConnection : public std::enable_shared_from_this<HttpConnection>,
                       private IdleConnections::Entry {
public:
    using Executor = boost::asio::io_context::executor_type;
    using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;
    using Timer = boost::asio::basic_waitable_timer<
        std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>, Executor>;

    // `io`: the index in core.io of the socket's I/O context. `counterKey`:
    // the connection holds a place in core.counter under this key, given
    // back when it goes. Without one (empty) the connection only answers
    // Reject's status and text and closes.
    HttpConnection(HttpServerCore& core, std::size_t io, Socket socket, std::string peerAddress,
                   std::uint16_t peerPort, std::string counterKey);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // The connection's I/O context: Start and Reject run on it.
    Executor executor() { return socket_.get_executor(); }
    void Start();
    void Reject(int status, std::string text);
    // Closes the connection if it still waits for a request.
    void CloseIfIdle();
    // Closes the connection that has waited longest for a request (on its
    // own thread, unless it has begun one by then); false when none waits.
    static bool CloseOldestIdle(HttpServerCore& core);

private:
    class HandlerRun;
    using Clock = std::chrono::steady_clock;
    enum class Phase { Idle, Header, WaitBudget, Body, Handling, Writing, Lingering, Closed };

    void WaitForRequest(bool first);
    void BeginRequest();
    void ReadMore();
    void Process();
    void OnHeaderDone();
    bool TakeRoom(SharedBudget& budget, BudgetReservation& reservation, std::uint64_t need,
                  bool onItsWay);
    void BodyRoomGranted();
    void StartBody();
    void ResumeBody();
    bool GrowReservations();
    bool OverShare() const;
    void LeaveIdle();
    void Dispatch();
    void WatchPeer(std::shared_ptr<Cancellation> cancellation);
    void LookAtPeer();
    bool Watches(const std::shared_ptr<Cancellation>& cancellation) const;
    void EndWatch();
    void CountReply();
    void ReplyHanded();
    void SendResponse(HttpResponse response, unsigned version, bool keepAlive, bool headOnly);
    bool SendAtOnce(const HttpResponse& response, unsigned version, bool keepAlive, bool headOnly);
    void ReplySent(bool keepAlive);
    void BeginReply();
    void StartWriting(bool keepAlive, std::uint64_t base, std::uint64_t length,
                      std::vector<boost::asio::const_buffer> buffers);
    void GatherReadySegments(std::vector<boost::asio::const_buffer>& buffers);
    void WriteNextSegment(bool keepAlive);
    void WriteSegment(bool keepAlive, bool produced,
                      std::vector<boost::asio::const_buffer> buffers);
    void RequestProduced(bool keepAlive);
    void WriteProduced(bool keepAlive);
    void WaitForPiece();
    void FailAndClose(int status, std::string text);
    void LingerAndClose();
    void LingerRead();
    void Close();

    void Arm(Clock::time_point deadline);
    void Disarm();
    void OnTimer();
    Clock::time_point BodyDeadline() const;
    bool BodyTooSlow(Clock::time_point now);
    bool FellBehind(Clock::time_point now, std::uint64_t done, std::optional<std::uint64_t> length);
    bool HoldReply(HttpResponse& response, bool headOnly);
    std::optional<std::uint64_t> ReplyTaken();
    Clock::time_point WriteDeadline(std::optional<std::uint64_t> taken) const;
    void CutOff();

    HttpServerCore& core_;
    Socket socket_;
    Timer timer_;
    boost::beast::flat_buffer buffer_;
    std::unique_ptr<HttpRequestReader> reader_;
    BudgetReservation reservation_;
    BudgetReservation spoolReservation_;
    std::string peerAddress_;
    std::uint16_t peerPort_;
    std::string counterKey_;
    std::size_t io_;
    bool listedIdle_ = false; // in core_.idle
    // The handler's reply counts in core_.pendingReplies until the socket
    // has taken it (or the connection goes).
    bool replyCounted_ = false;

    Phase phase_ = Phase::Idle;
    Clock::time_point deadline_{};
    Clock::time_point timerExpiry_{};
    bool timerArmed_ = false;
    std::uint64_t timerGeneration_ = 0;
    Clock::time_point bodyStart_{};
    // Body bytes received (or reply bytes taken by the client) by moments
    // of the last rate window, oldest first.
    struct RateMark {
        Clock::time_point at;
        std::uint64_t received;
    };
    std::vector<RateMark> rateMarks_; // no memory until a body comes
    // Set while its address holds more than its share of a budget that
    // others wait for: the body must be in by then.
    Clock::time_point shareDeadline_ = Clock::time_point::max();
    std::uint64_t budgetTicket_ = 0;
    SharedBudget* waitingOn_ = nullptr; // the budget of budgetTicket_
    // The wait for budgetTicket_: since when, for a body on its way (else
    // for one about to begin), and whether it was lengthened. (While a
    // reply is written, waitStart_ is when waitingForPiece_ began.)
    Clock::time_point waitStart_{};
    bool waitOnItsWay_ = false;
    bool waitLengthened_ = false;
    unsigned version_ = 11;

    // Bytes handed to the system for sending on this connection so far.
    std::uint64_t handed_ = 0;
    // The reply being written: its length (head included), when writing it
    // began, and the bytes handed over on the connection before it.
    std::uint64_t replyLength_ = 0;
    Clock::time_point writeStart_{};
    std::uint64_t replyBase_ = 0;
    ReplyReservation replyReservation_; // of a reply held whole
    std::string outHead_;
    std::string outBody_;
    std::vector<HttpBodySegment> outSegments_;
    std::size_t nextSegment_ = 0;
    // The current producer's bytes asked for so far.
    std::uint64_t requested_ = 0;
    std::string ahead_; // made while outBody_ is written
    bool producing_ = false;
    bool aheadReady_ = false;
    bool writing_ = false;
    // Nothing to write while the next piece is being made (since
    // waitStart_): the server's time, not the client's.
    bool waitingForPiece_ = false;
    std::unique_ptr<char[]> lingerBuffer_;
    // While a handler's long work runs: the watch on its client.
    struct PeerWatch;
    std::unique_ptr<PeerWatch> peerWatch_;
};

} // namespace ferro
