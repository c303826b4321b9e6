#include "server/http/http_connection.h"

#include "server/http/long_work.h"
#include "server/http/socket_progress.h"

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>

namespace ferro {

namespace net = boost::asio;
using boost::system::error_code;

namespace {

// Bodies up to this size are received without the budget (their room is
// bounded by the connection limit, like that of headers); a larger body
// takes its room as its bytes arrive, first kFirstStep, then doubling (up
// to its announced length).
constexpr std::uint64_t kSmallBody = 16 * 1024;
constexpr std::uint64_t kFirstStep = 2 * kSmallBody;
// Reads of a header and of a body.
constexpr std::size_t kHeaderRead = 4096;
constexpr std::size_t kBodyRead = 64 * 1024;
// The most of a produced reply body made and written at once.
constexpr std::size_t kProducedSegment = 256 * 1024;
// How long a closing connection waits for its client to stop sending.
constexpr std::chrono::milliseconds kLinger{2000};

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::chrono::milliseconds TimeAtRate(std::uint64_t bytes, std::uint64_t bytesPerSecond) {
    const std::uint64_t rate = std::max<std::uint64_t>(bytesPerSecond, 1);
    const std::uint64_t ms = bytes / rate * 1000 + bytes % rate * 1000 / rate;
    return std::chrono::milliseconds(
        std::min<std::uint64_t>(ms, std::uint64_t{365} * 24 * 3600 * 1000));
}

// How often a body's rate over the last window is looked at.
std::chrono::milliseconds RateCheckInterval(const HttpServerOptions& options) {
    return std::max(options.bodyRateWindow / 10, std::chrono::milliseconds(1));
}

// Hands as much of `buffers` to the system as it takes at once, without
// waiting; 0 when it takes nothing or the socket fails (a write that waits
// then meets the failure as usual).
std::size_t SendWithoutWaiting(int socket, const std::vector<net::const_buffer>& buffers) {
    constexpr std::size_t kMostParts = 64;
    if (buffers.size() > kMostParts)
        return 0;
    std::array<iovec, kMostParts> parts{};
    std::size_t count = 0;
    for (const net::const_buffer& buffer : buffers)
        if (buffer.size() > 0)
            parts[count++] = {const_cast<void*>(buffer.data()), buffer.size()};
    if (count == 0)
        return 0;
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = count;
    ssize_t sent = 0;
    do {
        sent = ::sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

// Drops the first `bytes` of `buffers`.
void Consume(std::vector<net::const_buffer>& buffers, std::size_t bytes) {
    std::size_t whole = 0;
    while (whole < buffers.size() && buffers[whole].size() <= bytes)
        bytes -= buffers[whole++].size();
    buffers.erase(buffers.begin(), buffers.begin() + static_cast<std::ptrdiff_t>(whole));
    if (!buffers.empty())
        buffers.front() += bytes;
}

} // namespace

HttpServerCore::HttpServerCore(HttpHandler h, HttpServerOptions o)
    : handler(std::move(h)), options(std::move(o)),
      counter(options.maxConnections, options.maxConnectionsPerAddress),
      budget(options.bodyBudget, ShareOf(options.bodyBudget, options.addressSharePercent)),
      spoolBudget(options.spoolBudget, ShareOf(options.spoolBudget, options.addressSharePercent)),
      replyBudget(options.replyBudget, ShareOf(options.replyBudget, options.addressSharePercent)),
      ioThreads(options.ioThreads != 0 ? options.ioThreads
                                       : std::max(std::thread::hardware_concurrency(), 1u)),
      idle(ioThreads), pendingReplies(ioThreads) {}

std::size_t HttpServerCore::RepliesPending() const {
    std::size_t pending = 0;
    for (const PendingReplies& replies : pendingReplies)
        pending += replies.count.load();
    return pending;
}

void HttpServerCore::RunHandler(const HttpRequest& request, HttpResponse& response) const {
    try {
        handler(request, response);
        if (response.status < 100 || response.status > 599)
            throw std::runtime_error("bad status");
        return;
    } catch (...) {
    }
    response = HttpResponse{};
    response.status = 500;
    response.contentType = "text/plain";
    response.charset.clear();
    response.content = "Internal server error.";
}

HttpConnection::HttpConnection(HttpServerCore& core, std::size_t io, Socket socket,
                               std::string peerAddress, std::uint16_t peerPort,
                               std::string counterKey)
    : core_(core), socket_(std::move(socket)), timer_(socket_.get_executor()),
      peerAddress_(std::move(peerAddress)), peerPort_(peerPort), counterKey_(std::move(counterKey)),
      io_(io) {}

HttpConnection::~HttpConnection() {
    ReplyHanded();
    if (budgetTicket_ != 0)
        waitingOn_->Cancel(budgetTicket_);
    LeaveIdle();
    if (!counterKey_.empty())
        core_.counter.Remove(counterKey_);
}

void HttpConnection::Start() {
    WaitForRequest(true);
}

void HttpConnection::Reject(int status, std::string text) {
    FailAndClose(status, text);
}

void HttpConnection::CloseIfIdle() {
    if (phase_ == Phase::Idle)
        Close();
}

bool HttpConnection::CloseOldestIdle(HttpServerCore& core) {
    std::shared_ptr<HttpConnection> oldest;
    const bool taken = core.idle.TakeOldest([&oldest](IdleConnections::Entry& entry) {
        // Empty when the connection is on its way out (its destructor waits
        // for the lists): it makes room anyway.
        oldest = static_cast<HttpConnection&>(entry).weak_from_this().lock();
    });
    if (oldest)
        net::post(oldest->executor(), [oldest] { oldest->CloseIfIdle(); });
    return taken;
}

void HttpConnection::LeaveIdle() {
    if (listedIdle_)
        core_.idle.Remove(io_, *this);
    listedIdle_ = false;
}

// ---------------------------------------------------------------------------
// Deadlines: one timer per connection. deadline_ is the moment that counts in
// the current phase; the timer fires at or before it and looks again.

// The timer never fires later than one tick (the shortest of the
// time-outs) from when it was set, so a request's deadlines, which lie at
// least a tick ahead, never need it set again: a connection touches the
// timer about once a tick, not several times per request.
void HttpConnection::Arm(Clock::time_point deadline) {
    deadline_ = deadline;
    if (timerArmed_ && timerExpiry_ <= deadline)
        return; // fires earlier and then waits for the rest
    const auto& o = core_.options;
    const auto tick = std::min({o.headerTimeout, o.readTimeout, o.keepAliveTimeout});
    const Clock::time_point expiry = std::min(deadline, Clock::now() + tick);
    timerArmed_ = true;
    timerExpiry_ = expiry;
    timer_.expires_at(expiry);
    const std::uint64_t generation = ++timerGeneration_;
    timer_.async_wait([self = shared_from_this(), generation](const error_code& ec) {
        if (ec == net::error::operation_aborted || generation != self->timerGeneration_)
            return;
        self->timerArmed_ = false;
        self->OnTimer();
    });
}

void HttpConnection::Disarm() {
    ++timerGeneration_;
    timerArmed_ = false;
    timer_.cancel();
}

HttpConnection::Clock::time_point HttpConnection::BodyDeadline() const {
    const std::uint64_t received = reader_ ? reader_->BodyReceived() : 0;
    return std::min(shareDeadline_, bodyStart_ + core_.options.readTimeout +
                                        TimeAtRate(received, core_.options.minBodyBytesPerSecond));
}

// Whether the body's address holds more than its share of the room that
// the body takes while another address waits for it.
bool HttpConnection::OverShare() const {
    return (reservation_.bytes() > 0 && core_.budget.OverShareWhileOthersWait(counterKey_)) ||
           (spoolReservation_.bytes() > 0 &&
            core_.spoolBudget.OverShareWhileOthersWait(counterKey_));
}

// Whether the body, besides its deadline, has come at less than the minimum
// rate over the last rate window. A body looks at this at every tenth of a
// window, so it is cut within a window and a tenth.
bool HttpConnection::BodyTooSlow(Clock::time_point now) {
    return now >= BodyDeadline() || FellBehind(now, reader_->BodyReceived(), reader_->BodyLength());
}

// Whether `done` bytes (of `length`) went at less than the minimum rate over
// the last rate window (from the latest mark at least a window old), when
// they could have gone whole in that time; marks the moment.
bool HttpConnection::FellBehind(Clock::time_point now, std::uint64_t done,
                                std::optional<std::uint64_t> length) {
    const auto window = core_.options.bodyRateWindow;
    rateMarks_.push_back(RateMark{now, done});
    while (rateMarks_.size() > 1 && rateMarks_[1].at <= now - window)
        rateMarks_.erase(rateMarks_.begin());
    const RateMark& from = rateMarks_.front();
    if (now - from.at < window)
        return false; // younger than a window
    const auto elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - from.at).count());
    std::uint64_t due = core_.options.minBodyBytesPerSecond / 1000 * elapsed +
                        core_.options.minBodyBytesPerSecond % 1000 * elapsed / 1000;
    if (length)
        due = std::min(due, *length - std::min(*length, from.received));
    return done - from.received < due;
}

// The bytes of the reply that the client has taken so far: what its system
// acknowledged beyond the bytes handed over before the reply began. Nothing
// when the system does not tell.
std::optional<std::uint64_t> HttpConnection::ReplyTaken() {
    const std::optional<std::uint64_t> acked = BytesAcknowledged(socket_.native_handle());
    if (!acked)
        return std::nullopt;
    return *acked - std::min(*acked, replyBase_);
}

// A reply must be taken within the read timeout plus what was taken at the
// minimum rate; where the system does not tell what the client took, plus
// the whole reply at that rate.
HttpConnection::Clock::time_point
HttpConnection::WriteDeadline(std::optional<std::uint64_t> taken) const {
    return writeStart_ + core_.options.readTimeout +
           TimeAtRate(taken.value_or(replyLength_), core_.options.minBodyBytesPerSecond);
}

// Drops a client that takes its reply too slowly, and what waits for it in
// the send buffer: a reset, not a close that would keep trying to deliver.
void HttpConnection::CutOff() {
    error_code ignored;
    socket_.set_option(net::socket_base::linger(true, 0), ignored);
    Close();
}

void HttpConnection::OnTimer() {
    if (phase_ == Phase::Handling || phase_ == Phase::Closed)
        return; // no deadline while the handler runs
    const auto now = Clock::now();
    if (phase_ == Phase::Body) {
        // Beyond its share while others wait, a body must be in within the
        // read time-out: its room comes back in bounded time.
        if (shareDeadline_ == Clock::time_point::max() && OverShare())
            shareDeadline_ = now + core_.options.readTimeout;
        if (BodyTooSlow(now))
            FailAndClose(408, "Request timed out: the body arrived too slowly.");
        else
            Arm(std::min(BodyDeadline(), now + RateCheckInterval(core_.options)));
        return;
    }
    if (phase_ == Phase::Writing) {
        if (waitingForPiece_) {
            // Nothing to take: the client cannot fall behind.
            Arm(now + RateCheckInterval(core_.options));
            return;
        }
        const std::optional<std::uint64_t> taken = ReplyTaken();
        // The rate window of a reply begins with its first byte.
        if (rateMarks_.empty())
            rateMarks_.push_back(RateMark{writeStart_, 0});
        if (now >= WriteDeadline(taken) || (taken && FellBehind(now, *taken, replyLength_)))
            CutOff();
        else
            Arm(std::min(WriteDeadline(taken), now + RateCheckInterval(core_.options)));
        return;
    }
    const Clock::time_point due = deadline_;
    if (now < due) {
        Arm(due);
        return;
    }
    switch (phase_) {
    case Phase::Idle:
        Close();
        break;
    case Phase::Header:
        FailAndClose(408, "Request timed out: the header did not arrive in time.");
        break;
    case Phase::WaitBudget:
        // Room that other addresses hold beyond their shares comes back
        // within the read time-out (their bodies must be in by then): that
        // much longer is worth waiting, once.
        if (!waitLengthened_ && waitingOn_->OthersOverShare(counterKey_)) {
            waitLengthened_ = true;
            Arm(now + core_.options.readTimeout + RateCheckInterval(core_.options));
            break;
        }
        if (waitingOn_->Cancel(budgetTicket_)) {
            budgetTicket_ = 0;
            if (waitOnItsWay_ && waitingOn_ == &core_.spoolBudget)
                FailAndClose(503,
                             "The server has no room for more request bodies; try again later.");
            else
                FailAndClose(503, "The server is busy receiving other requests; try again later.");
        }
        // else the room was granted a moment ago and is on its way
        break;
    case Phase::Body:
        FailAndClose(408, "Request timed out: the body arrived too slowly.");
        break;
    case Phase::Writing:
        CutOff();
        break;
    case Phase::Lingering:
        Close();
        break;
    case Phase::Handling:
    case Phase::Closed:
        break;
    }
}

// ---------------------------------------------------------------------------
// Reading

void HttpConnection::BeginRequest() {
    reader_ = std::make_unique<HttpRequestReader>(
        core_.options.maxHeaderSize, core_.options.maxBodySize, core_.options.spoolThreshold,
        core_.options.spoolFolder);
    phase_ = Phase::Header;
    Arm(Clock::now() + core_.options.headerTimeout);
}

void HttpConnection::WaitForRequest(bool first) {
    if (buffer_.size() > 0) {
        // The next request has begun already (pipelining).
        BeginRequest();
        Process();
        return;
    }
    // Waiting costs neither a buffer nor a parser: they are made when bytes
    // arrive.
    reader_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
    phase_ = Phase::Idle;
    std::vector<RateMark>().swap(rateMarks_);
    const auto now = Clock::now();
    Arm(now + (first ? core_.options.headerTimeout : core_.options.keepAliveTimeout));
    // A full server may close it to let a new client in.
    if (!counterKey_.empty()) {
        core_.idle.Add(io_, *this, now);
        listedIdle_ = true;
    }
    socket_.async_wait(net::socket_base::wait_read,
                       [self = shared_from_this()](const error_code& ec) {
                           if (self->phase_ != Phase::Idle)
                               return;
                           self->LeaveIdle();
                           if (ec) {
                               self->Close();
                               return;
                           }
                           self->BeginRequest();
                           self->ReadMore();
                       });
}

void HttpConnection::ReadMore() {
    std::size_t want = kHeaderRead;
    if (phase_ == Phase::Body) {
        want = kBodyRead;
        if (const auto length = reader_->BodyLength()) {
            const std::uint64_t left = *length - std::min(*length, reader_->BodyReceived());
            want = static_cast<std::size_t>(std::clamp<std::uint64_t>(left, 1, kBodyRead));
        }
    }
    socket_.async_read_some(buffer_.prepare(want),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                // A reply to a failed request may have taken over meanwhile.
                                if (self->phase_ != Phase::Header && self->phase_ != Phase::Body)
                                    return;
                                if (ec) {
                                    // The client went away (or the server stops): nothing to
                                    // answer.
                                    self->Close();
                                    return;
                                }
                                self->buffer_.commit(n);
                                self->Process();
                            });
}

void HttpConnection::Process() {
    for (;;) {
        const auto data = buffer_.data();
        const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
        switch (reader_->state()) {
        case HttpRequestReader::State::Header:
        case HttpRequestReader::State::Body: {
            const std::size_t used = bytes.empty() ? 0 : reader_->Feed(bytes);
            buffer_.consume(used);
            if (reader_->state() == HttpRequestReader::State::Body) {
                if (!GrowReservations())
                    return;
                ReadMore();
                return;
            }
            if (reader_->state() == HttpRequestReader::State::Header) {
                ReadMore();
                return;
            }
            continue;
        }
        case HttpRequestReader::State::HeaderDone:
            version_ = reader_->Version();
            OnHeaderDone();
            return;
        case HttpRequestReader::State::Done:
            if (!GrowReservations())
                return;
            Dispatch();
            return;
        case HttpRequestReader::State::Failed:
            FailAndClose(reader_->FailStatus(), reader_->FailText());
            return;
        }
    }
}

void HttpConnection::OnHeaderDone() {
    const std::uint64_t need = reader_->Chunked() ? 0 : reader_->BodyLength().value_or(0);
    const std::uint64_t spoolStep = core_.options.spoolThreshold;
    const bool spooled = spoolStep != 0 && need > spoolStep;
    if (!spooled && need <= kSmallBody) {
        BodyRoomGranted();
        return;
    }
    SharedBudget& budget = spooled ? core_.spoolBudget : core_.budget;
    if (need > budget.total()) {
        FailAndClose(503, "The request body is larger than the server can receive at once.");
        return;
    }
    // Room for the first bytes only: the rest is taken as they arrive
    // (GrowReservations). A spooled body takes no memory but disk room.
    if (spooled ? TakeRoom(budget, spoolReservation_, spoolStep, false)
                : TakeRoom(budget, reservation_, std::min(need, kFirstStep), false))
        BodyRoomGranted();
}

// Takes `need` more bytes of `budget` for the connection's address into
// `reservation`: true when they are free at once; else the connection waits
// for them (reading nothing meanwhile) and false. A body on its way passes
// new ones that wait.
bool HttpConnection::TakeRoom(SharedBudget& budget, BudgetReservation& reservation,
                              std::uint64_t need, bool onItsWay) {
    if (budget.TryAcquire(counterKey_, need, onItsWay)) {
        reservation.Add(budget, counterKey_, need);
        return true;
    }
    // Wait for room, at most as long as a header may take (see OnTimer).
    phase_ = Phase::WaitBudget;
    waitStart_ = Clock::now();
    waitOnItsWay_ = onItsWay;
    waitLengthened_ = false;
    Arm(waitStart_ + core_.options.headerTimeout);
    waitingOn_ = &budget;
    // The wish holds the connection weakly: a stopping server drops the
    // connection with its I/O context, whatever waits. Room granted to a
    // connection that has gone goes back at once.
    budgetTicket_ = budget.Wait(
        counterKey_, need, onItsWay,
        [weak = weak_from_this(), key = counterKey_, &budget, &reservation, need, onItsWay] {
            const std::shared_ptr<HttpConnection> self = weak.lock();
            if (!self) {
                budget.Release(key, need);
                return;
            }
            net::post(self->socket_.get_executor(), [self, &budget, &reservation, need, onItsWay] {
                self->budgetTicket_ = 0;
                reservation.Add(budget, self->counterKey_, need);
                if (self->phase_ != Phase::WaitBudget) {
                    reservation.Reset();
                    return;
                }
                if (onItsWay)
                    self->ResumeBody();
                else
                    self->BodyRoomGranted();
            });
        });
    return false;
}

void HttpConnection::BodyRoomGranted() {
    if (!reader_->ExpectsContinue()) {
        StartBody();
        return;
    }
    phase_ = Phase::Writing;
    Arm(Clock::now() + core_.options.readTimeout);
    net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this()](const error_code& ec, std::size_t n) {
                         self->handed_ += n;
                         if (self->phase_ == Phase::Closed)
                             return;
                         if (ec) {
                             self->Close();
                             return;
                         }
                         self->StartBody();
                     });
}

void HttpConnection::StartBody() {
    reader_->StartBody();
    phase_ = Phase::Body;
    bodyStart_ = Clock::now();
    shareDeadline_ = Clock::time_point::max();
    rateMarks_.assign(1, RateMark{bodyStart_, 0});
    Arm(std::min(BodyDeadline(), bodyStart_ + RateCheckInterval(core_.options)));
    Process();
}

// After a wait for more room: the time the server made the body wait is not
// the client's (a deadline set for a share stays).
void HttpConnection::ResumeBody() {
    const auto now = Clock::now();
    bodyStart_ += now - waitStart_;
    phase_ = Phase::Body;
    rateMarks_.assign(1, RateMark{now, reader_->BodyReceived()});
    Arm(std::min(BodyDeadline(), now + RateCheckInterval(core_.options)));
    Process();
}

// Room for the bytes received: memory in doubling steps (up to the
// announced length) while the body is in memory, disk room in whole spool
// steps once it is in a file. Room that is not free at once is waited for
// (the body pauses); false when the body pauses or has failed.
bool HttpConnection::GrowReservations() {
    const std::uint64_t received = reader_->BodyReceived();
    const auto length = reader_->BodyLength();
    const bool spooled = reader_->Spooled();
    if (spooled)
        reservation_.Reset();
    SharedBudget& budget = spooled ? core_.spoolBudget : core_.budget;
    BudgetReservation& reservation = spooled ? spoolReservation_ : reservation_;
    const std::uint64_t held = reservation.bytes();
    if (received <= (spooled ? held : std::max(held, kSmallBody)))
        return true;
    std::uint64_t more;
    if (spooled) {
        const std::uint64_t step = std::max<std::uint64_t>(core_.options.spoolThreshold, 1);
        more = (received - held + step - 1) / step * step;
    } else {
        more = std::max({held, received - held, kFirstStep});
    }
    if (received > budget.total()) {
        FailAndClose(503, "The request body is larger than the server can receive at once.");
        return false;
    }
    more = std::min(more, budget.total() - held);
    if (length)
        more = std::min(more, *length - std::min(*length, held));
    return TakeRoom(budget, reservation, more, true);
}

// ---------------------------------------------------------------------------
// Handling and writing

// One run of the handler on a worker, as BeginLongWork finds it: the first
// call hands the worker's thread over (another one takes jobs meanwhile),
// lets the server's stop give the request's cancellation, and has the
// connection watch its client on its I/O thread.
class HttpConnection::HandlerRun final : public LongWorkHost {
public:
    HandlerRun(const std::shared_ptr<HttpConnection>& connection, WorkerPool::Job& job)
        : connection_(connection), job_(job) {}

    std::shared_ptr<Cancellation> BeginLongWork() override {
        if (cancellation_)
            return cancellation_;
        cancellation_ = std::make_shared<Cancellation>();
        stopSubscription_ =
            connection_->core_.stopping.OnCancel([this] { cancellation_->Cancel(); });
        job_.HandOver();
        net::post(connection_->executor(),
                  [connection = connection_, cancellation = cancellation_]() mutable {
                      connection->WatchPeer(std::move(cancellation));
                  });
        return cancellation_;
    }

    // Whether the request's client went and its reply is not wanted. Once
    // the server's stop is given, every reply goes out (to a client that
    // went, its write fails): the stop sets its flag before it gives any
    // request's cancellation, so a handler that its cancellation woke sees
    // the stop here whatever the moment.
    bool ClientGone() const {
        return cancellation_ && cancellation_->cancelled() &&
               !connection_->core_.stopping.cancelled();
    }

private:
    const std::shared_ptr<HttpConnection>& connection_;
    WorkerPool::Job& job_;
    std::shared_ptr<Cancellation> cancellation_;
    std::unique_ptr<Cancellation::Subscription> stopSubscription_; // goes first
};

void HttpConnection::Dispatch() {
    if (core_.stopping.cancelled()) {
        // The server stops: no new work begins.
        Close();
        return;
    }
    phase_ = Phase::Handling;
    const bool keepAlive = reader_->KeepAlive();
    const bool headOnly = reader_->IsHead();
    const unsigned version = reader_->Version();
    HttpRequest taken = reader_->TakeRequest();
    reader_.reset();
    taken.peerAddress = peerAddress_;
    taken.peerPort = peerPort_;

    if (core_.options.runsInline && core_.options.runsInline(taken)) {
        HttpResponse response;
        core_.RunHandler(taken, response);
        taken = HttpRequest{};
        reservation_.Reset();
        spoolReservation_.Reset();
        SendResponse(std::move(response), version, keepAlive, headOnly);
        return;
    }
    auto request = std::make_shared<HttpRequest>(std::move(taken));
    auto reservation = std::make_shared<BudgetReservation>(std::move(reservation_));
    auto spoolReservation = std::make_shared<BudgetReservation>(std::move(spoolReservation_));
    const bool posted =
        core_.workers->Post([self = shared_from_this(), request, reservation, spoolReservation,
                             version, keepAlive, headOnly](WorkerPool::Job& job) mutable {
            auto response = std::make_shared<HttpResponse>();
            // The run goes after the reply is on its way: ending its
            // subscription to the stop waits while the stop still gives the
            // cancellations, and those may wait for this very reply.
            HandlerRun run(self, job);
            {
                const LongWorkScope scope(run);
                self->core_.RunHandler(*request, *response);
            }
            const bool clientGone = run.ClientGone();
            // The body goes before the reply is written: its room is free again.
            request.reset();
            reservation->Reset();
            spoolReservation->Reset();
            if (clientGone) {
                // Nobody waits for the reply: the connection goes.
                net::post(self->socket_.get_executor(), [self] { self->Close(); });
                return;
            }
            // While the server stops, the reply still goes out (the stop waits
            // for it a moment), and the connection closes after it.
            const bool stays = keepAlive && !self->core_.stopping.cancelled();
            self->CountReply();
            if (self->SendAtOnce(*response, version, stays, headOnly))
                return;
            net::post(self->socket_.get_executor(), [self, response, version, stays, headOnly] {
                self->SendResponse(std::move(*response), version, stays, headOnly);
            });
        });
    if (!posted) // the server stops
        Close();
}

// Counts the handler's reply among those a stop lets go out (on the worker,
// while the connection is handled there).
void HttpConnection::CountReply() {
    if (replyCounted_)
        return;
    replyCounted_ = true;
    ++core_.pendingReplies[io_].count;
}

// The socket has taken the reply, or the connection goes.
void HttpConnection::ReplyHanded() {
    if (!replyCounted_)
        return;
    replyCounted_ = false;
    --core_.pendingReplies[io_].count;
}

// The watch on a client whose request does long work; it lasts as long as
// the handler's run and never keeps the connection alive.
struct HttpConnection::PeerWatch {
    PeerWatch(const Executor& executor, std::shared_ptr<Cancellation> given)
        : timer(executor), cancellation(std::move(given)) {}

    Timer timer; // the next look while bytes wait unread
    std::shared_ptr<Cancellation> cancellation;
    bool waitsOnSocket = false;
};

// While a handler does long work: gives its cancellation once the client has
// closed its connection or reset it, whatever it sent after its request.
// Only looks: the socket stays open and unread until the handler returns
// (the bytes of a next request stay for that request), since the worker may
// still write the reply on it. The system tells a closed sending side even
// while bytes wait before it, so a client that only shut down its sending
// side counts as gone too: it cannot be told from one that closed.
void HttpConnection::WatchPeer(std::shared_ptr<Cancellation> cancellation) {
    if (phase_ != Phase::Handling)
        return;
    EndWatch();
    peerWatch_ = std::make_unique<PeerWatch>(executor(), std::move(cancellation));
    LookAtPeer();
}

void HttpConnection::LookAtPeer() {
    // While bytes wait unread, a wait for readiness would end at once: the
    // watch looks again after this long instead.
    constexpr std::chrono::milliseconds kLookAgain{250};
    const std::shared_ptr<Cancellation> cancellation = peerWatch_->cancellation;
    if (cancellation->cancelled()) { // the server stops
        EndWatch();
        return;
    }
    pollfd look{socket_.native_handle(), POLLIN | POLLRDHUP, 0};
    int ready = 0;
    do {
        ready = ::poll(&look, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0 && (look.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
        EndWatch();
        cancellation->Cancel();
        return;
    }
    const std::weak_ptr<HttpConnection> weak = weak_from_this();
    if (ready != 0) {
        peerWatch_->timer.expires_after(kLookAgain);
        peerWatch_->timer.async_wait([weak, cancellation](const error_code& ec) {
            const std::shared_ptr<HttpConnection> self = weak.lock();
            if (!ec && self && self->Watches(cancellation))
                self->LookAtPeer();
        });
        return;
    }
    peerWatch_->waitsOnSocket = true;
    socket_.async_wait(net::socket_base::wait_read, [weak, cancellation](const error_code& ec) {
        const std::shared_ptr<HttpConnection> self = weak.lock();
        if (ec == net::error::operation_aborted || !self || !self->Watches(cancellation))
            return;
        self->peerWatch_->waitsOnSocket = false;
        if (!ec) {
            self->LookAtPeer();
            return;
        }
        self->EndWatch();
        cancellation->Cancel();
    });
}

bool HttpConnection::Watches(const std::shared_ptr<Cancellation>& cancellation) const {
    return peerWatch_ && peerWatch_->cancellation == cancellation;
}

// Ends the watch when the handler's run ends (no other operation waits on
// the socket then) or the connection closes.
void HttpConnection::EndWatch() {
    if (!peerWatch_)
        return;
    if (peerWatch_->waitsOnSocket) {
        error_code ignored;
        socket_.cancel(ignored);
    }
    peerWatch_.reset();
}

// Runs on the worker that made the reply, while the connection is in its
// handling phase: then no other thread uses the socket (no read or write
// waits on it, and its timer leaves a handling connection alone), and the
// connection lives as long as the job holds it. A small reply that the
// socket takes whole goes out from here, one thread hand-over sooner; the
// I/O thread then only waits for the next request. Whatever the socket does
// not take at once is written by the I/O thread as usual.
bool HttpConnection::SendAtOnce(const HttpResponse& response, unsigned version, bool keepAlive,
                                bool headOnly) {
    constexpr std::size_t kLargestAtOnce = 64 * 1024;
    if (headOnly || !response.segments.empty() || response.content.size() > kLargestAtOnce)
        return false;
    const std::string head = ResponseHead(response, version, keepAlive);
    const std::size_t done = SendWithoutWaiting(socket_.native_handle(),
                                                {net::buffer(head), net::buffer(response.content)});
    if (done == 0)
        return false; // full, or failing: the I/O thread meets it as usual
    if (done == head.size() + response.content.size()) {
        net::post(socket_.get_executor(), [self = shared_from_this(), keepAlive, done] {
            self->EndWatch();
            self->handed_ += done;
            if (self->phase_ != Phase::Closed)
                self->ReplySent(keepAlive);
        });
        return true;
    }
    // Part of it went: the rest, in order, from the I/O thread.
    std::string rest = done < head.size() ? head.substr(done) + response.content
                                          : response.content.substr(done - head.size());
    net::post(socket_.get_executor(),
              [self = shared_from_this(), rest = std::move(rest), keepAlive, done]() mutable {
                  self->EndWatch();
                  self->handed_ += done;
                  if (self->phase_ == Phase::Closed)
                      return;
                  self->outHead_ = std::move(rest);
                  self->outBody_.clear();
                  self->outSegments_.clear();
                  self->BeginReply();
                  self->StartWriting(keepAlive, self->handed_ - done, done + self->outHead_.size(),
                                     {net::buffer(self->outHead_)});
              });
    return true;
}

void HttpConnection::ReplySent(bool keepAlive) {
    std::string().swap(outHead_);
    outBody_.clear();
    outSegments_.clear();
    nextSegment_ = 0;
    WriteNextSegment(keepAlive); // none: on to the next request
}

// Takes room in the reply budget for a reply whose text is held whole while
// it is written, when it is large; a reply that finds none is replaced by
// 503. False when the reply must not go out as it is.
bool HttpConnection::HoldReply(HttpResponse& response, bool headOnly) {
    // Smaller replies are bounded by the connection limit, as headers are.
    constexpr std::uint64_t kSmallReply = 64 * 1024;
    std::uint64_t held = response.content.size();
    for (const HttpBodySegment& segment : response.segments)
        if (!segment.producer)
            held += segment.ReadyText().size();
    if (headOnly || held <= kSmallReply || counterKey_.empty())
        return true;
    if (!core_.replyBudget.TryAcquire(counterKey_, held))
        return false;
    replyReservation_ = ReplyReservation(core_.replyBudget, counterKey_, held);
    return true;
}

void HttpConnection::SendResponse(HttpResponse response, unsigned version, bool keepAlive,
                                  bool headOnly) {
    EndWatch(); // the handler's run, if any, has ended
    if (phase_ == Phase::Closed)
        return;
    if (!HoldReply(response, headOnly)) {
        response = HttpResponse{};
        response.status = 503;
        response.contentType = "text/plain";
        response.charset.clear();
        response.content = "The server is busy sending other replies; try again later.";
    }
    outHead_ = ResponseHead(response, version, keepAlive);
    std::uint64_t length = outHead_.size();
    if (!headOnly) {
        length += response.BodySize();
        outBody_ = std::move(response.content);
        outSegments_ = std::move(response.segments);
    }
    BeginReply();
    const std::uint64_t base = handed_;
    std::vector<net::const_buffer> buffers{net::buffer(outHead_), net::buffer(outBody_)};
    GatherReadySegments(buffers);
    if (nextSegment_ == outSegments_.size()) {
        // All of it is ready: what the socket takes at once needs neither a
        // write that waits nor the rate accounting of one.
        const std::size_t done = SendWithoutWaiting(socket_.native_handle(), buffers);
        handed_ += done;
        if (done == length) {
            if (buffer_.size() == 0) {
                ReplySent(keepAlive);
                return;
            }
            // The next request has come already: it begins from the I/O
            // context, not from deeper in this one.
            phase_ = Phase::Writing;
            writeStart_ = Clock::now();
            replyLength_ = 0;
            replyBase_ = handed_;
            net::post(socket_.get_executor(), [self = shared_from_this(), keepAlive] {
                if (self->phase_ == Phase::Writing)
                    self->ReplySent(keepAlive);
            });
            return;
        }
        Consume(buffers, done);
    }
    StartWriting(keepAlive, base, length, std::move(buffers));
}

// A new reply's producers start from their beginning.
void HttpConnection::BeginReply() {
    nextSegment_ = 0;
    requested_ = 0;
    producing_ = false;
    aheadReady_ = false;
    writing_ = false;
    waitingForPiece_ = false;
}

// Writes `buffers` (what is left of outHead_, outBody_ and the ready
// segments after them) in one gathered write, then the rest of
// outSegments_: a reply of `length` bytes in all, of which those beyond
// `base` bytes of the connection were handed over already.
void HttpConnection::StartWriting(bool keepAlive, std::uint64_t base, std::uint64_t length,
                                  std::vector<net::const_buffer> buffers) {
    phase_ = Phase::Writing;
    // The client must take the reply at the minimum rate, as a body must
    // come: what its system acknowledged counts, so that one that does not
    // read is cut once a rate window has passed (the window's first mark is
    // set when it is first looked at).
    writeStart_ = Clock::now();
    replyLength_ = length;
    replyBase_ = base;
    rateMarks_.clear();
    Arm(std::min(WriteDeadline(0), writeStart_ + RateCheckInterval(core_.options)));
    net::async_write(socket_, buffers,
                     [self = shared_from_this(), keepAlive](const error_code& ec, std::size_t n) {
                         self->handed_ += n;
                         if (self->phase_ == Phase::Closed)
                             return;
                         std::string().swap(self->outHead_);
                         self->outBody_.clear();
                         if (ec) {
                             self->Close();
                             return;
                         }
                         self->WriteNextSegment(keepAlive);
                     });
}

// The texts of the ready segments from nextSegment_ up to the next producer
// (they stay in outSegments_ until the reply is sent); nextSegment_ moves
// past them.
void HttpConnection::GatherReadySegments(std::vector<net::const_buffer>& buffers) {
    for (; nextSegment_ < outSegments_.size() && !outSegments_[nextSegment_].producer;
         ++nextSegment_) {
        const std::string_view text = outSegments_[nextSegment_].ReadyText();
        if (!text.empty())
            buffers.push_back(net::buffer(text.data(), text.size()));
    }
}

// The segments after the content: ready text as it is (each run of ready
// segments in one write), a producer's bytes made a bounded segment at a
// time as the client takes them, on the producers' pool (making them may
// read files), the next segment made while the last one is written. A producer
// that fails or falls short closes the connection: a body shorter than its
// Content-Length must not look complete.
void HttpConnection::WriteNextSegment(bool keepAlive) {
    outBody_.clear();
    while (nextSegment_ < outSegments_.size()) {
        HttpBodySegment& segment = outSegments_[nextSegment_];
        if (!segment.producer) {
            std::vector<net::const_buffer> buffers;
            GatherReadySegments(buffers);
            if (buffers.empty())
                continue;
            writing_ = true;
            WriteSegment(keepAlive, false, std::move(buffers));
            return;
        }
        if (segment.producer->size() == 0) {
            ++nextSegment_;
            continue;
        }
        requested_ = 0;
        RequestProduced(keepAlive);
        WaitForPiece();
        return;
    }
    std::vector<HttpBodySegment>().swap(outSegments_);
    std::string().swap(outBody_);
    std::string().swap(ahead_);
    replyReservation_.Reset();
    ReplyHanded();
    if (keepAlive)
        WaitForRequest(false);
    else
        LingerAndClose();
}

// Asks the producers' pool for the current producer's next bytes, if any
// are left to ask for.
void HttpConnection::RequestProduced(bool keepAlive) {
    const std::shared_ptr<HttpBodyProducer>& producer = outSegments_[nextSegment_].producer;
    const std::uint64_t size = producer->size();
    if (requested_ >= size || producing_)
        return;
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - requested_, kProducedSegment));
    requested_ += want;
    producing_ = true;
    ahead_.clear();
    core_.producers->Post([self = shared_from_this(), producer, bytes = std::move(ahead_), want,
                           keepAlive]() mutable {
        bool made = true;
        try {
            producer->Produce(bytes, want);
        } catch (...) {
            made = false;
        }
        made = made && !bytes.empty() && bytes.size() <= want;
        net::post(self->socket_.get_executor(),
                  [self, made, bytes = std::move(bytes), want, keepAlive]() mutable {
                      if (self->phase_ != Phase::Writing)
                          return;
                      self->producing_ = false;
                      if (!made) {
                          self->Close();
                          return;
                      }
                      self->requested_ -= want - bytes.size();
                      self->ahead_ = std::move(bytes);
                      self->aheadReady_ = true;
                      if (!self->writing_)
                          self->WriteProduced(keepAlive);
                  });
    });
}

// Writes the bytes made ahead and asks for the next ones meanwhile.
void HttpConnection::WriteProduced(bool keepAlive) {
    if (waitingForPiece_) {
        // The client had nothing to take while the piece was made: that
        // time is not its own. The rate window begins again, and the write
        // deadline moves on by the wait.
        waitingForPiece_ = false;
        const auto now = Clock::now();
        writeStart_ += now - waitStart_;
        rateMarks_.assign(1, RateMark{now, ReplyTaken().value_or(0)});
    }
    outBody_.swap(ahead_);
    aheadReady_ = false;
    writing_ = true;
    RequestProduced(keepAlive);
    WriteSegment(keepAlive, true, {net::buffer(outBody_)});
}

// Writes ready segments, or a producer's bytes (outBody_) when `produced`.
void HttpConnection::WriteSegment(bool keepAlive, bool produced,
                                  std::vector<net::const_buffer> buffers) {
    net::async_write(
        socket_, buffers,
        [self = shared_from_this(), keepAlive, produced](const error_code& ec, std::size_t n) {
            self->handed_ += n;
            if (self->phase_ == Phase::Closed)
                return;
            self->writing_ = false;
            if (ec) {
                self->Close();
                return;
            }
            if (!produced) {
                self->WriteNextSegment(keepAlive);
                return;
            }
            if (self->aheadReady_) {
                self->WriteProduced(keepAlive);
                return;
            }
            if (self->producing_) {
                self->WaitForPiece(); // the bytes on their way write themselves
                return;
            }
            // The producer is done.
            self->outSegments_[self->nextSegment_].producer.reset();
            ++self->nextSegment_;
            self->WriteNextSegment(keepAlive);
        });
}

// Nothing is left to write until the piece being made comes.
void HttpConnection::WaitForPiece() {
    waitingForPiece_ = true;
    waitStart_ = Clock::now();
}

void HttpConnection::FailAndClose(int status, std::string text) {
    // A read that waits ends now (its handler finds the phase changed).
    error_code ignored;
    socket_.cancel(ignored);
    reader_.reset();
    reservation_.Reset();
    spoolReservation_.Reset();
    if (budgetTicket_ != 0) {
        waitingOn_->Cancel(budgetTicket_);
        budgetTicket_ = 0;
    }
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain";
    response.charset.clear();
    response.content = std::move(text);
    SendResponse(std::move(response), version_, false, false);
}

// After the last reply: no more sending, and what the client still sends is
// read and dropped for a moment, so that the reply is not lost to a reset.
void HttpConnection::LingerAndClose() {
    error_code ec;
    socket_.shutdown(net::socket_base::shutdown_send, ec);
    if (ec) {
        Close();
        return;
    }
    phase_ = Phase::Lingering;
    buffer_.clear();
    buffer_.shrink_to_fit();
    lingerBuffer_ = std::make_unique<char[]>(kHeaderRead);
    Arm(Clock::now() + std::min<std::chrono::milliseconds>(core_.options.readTimeout, kLinger));
    LingerRead();
}

void HttpConnection::LingerRead() {
    socket_.async_read_some(net::buffer(lingerBuffer_.get(), kHeaderRead),
                            [self = shared_from_this()](const error_code& ec, std::size_t) {
                                if (self->phase_ != Phase::Lingering)
                                    return;
                                if (ec) {
                                    self->Close();
                                    return;
                                }
                                self->LingerRead();
                            });
}

void HttpConnection::Close() {
    if (phase_ == Phase::Closed)
        return;
    phase_ = Phase::Closed;
    Disarm();
    EndWatch();
    LeaveIdle();
    ReplyHanded();
    if (budgetTicket_ != 0) {
        waitingOn_->Cancel(budgetTicket_);
        budgetTicket_ = 0;
    }
    reader_.reset();
    reservation_.Reset();
    spoolReservation_.Reset();
    replyReservation_.Reset();
    error_code ec;
    socket_.shutdown(net::socket_base::shutdown_both, ec);
    socket_.close(ec);
}

} // namespace ferro
