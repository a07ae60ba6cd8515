/*
 * Runs a WebSocket client on an I/O thread of its own: public calls post work to io_, where at
 * most one session lives in session_, and session events come back through the SessionSink
 * methods, which hand user callbacks to a CallbackQueue thread. A generation number, bumped by
 * every Connect, Drop and Close, tags each session, and events and sends of an older generation
 * are ignored. Incoming messages are held tasks on the queue, so when too many wait the session
 * pauses reading, and the queue's onRoom posts ResumeReading back to the I/O thread.
 */
#include "ws/websocket_client.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/console.h"
#include "ws/callback_queue.h"
#include "ws/session.h"
#include "ws/websocket_url.h"

namespace guild {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using ws_detail::SessionBase;
using ws_detail::SessionSink;

// How long Close blocks its caller waiting for the closing handshake before returning anyway.
constexpr auto kCloseWaitLimit = 3s;

}  // namespace

class WebSocketClient::Impl : public SessionSink {
 public:
  // Members are built in declaration order, so callbacks_ and ioThread_ come after io_ and
  // limits_, which they use.
  Impl(TlsSettings tlsSettings, LinkLimits limits)
      : tlsSettings_(std::move(tlsSettings)),
        limits_(std::move(limits)),
        work_(net::make_work_guard(io_)),
        callbacks_(
            kMessageWaitLimit,
            [this] {
              // onRoom runs on the queue's thread, but session_ belongs to the I/O thread, so the
              // resume is posted there.
              net::post(io_, [this] {
                if (session_) session_->ResumeReading();
              });
            },
            limits_.heldBytes),
        ioThread_([this] { RunIo(); }) {}

  // Close posts to io_ and waits, so it must run while io_ still runs; releasing the work guard
  // and stopping io_ then lets run return so the join ends.
  ~Impl() override {
    Close();
    callbacks_.Stop();
    work_.reset();
    io_.stop();
    ioThread_.join();
  }

  void Init(Callbacks callbacks) {
    std::lock_guard lock(mutex_);
    handlers_ = std::move(callbacks);
  }

  void SetRequestHeaders(const HeaderMap& headers) {
    std::lock_guard lock(mutex_);
    headers_ = headers;
  }

  void Connect(const std::string& url) {
    HeaderMap headers;
    {
      std::lock_guard lock(mutex_);
      headers = headers_;
    }
    // Taken on the caller's thread, so Send and the sink methods see the new generation before the
    // I/O thread starts the session.
    const std::uint64_t generation = ++generation_;
    status_ = kConnecting;
    net::post(io_, [this, generation, url, headers = std::move(headers)]() mutable {
      if (generation != generation_) return;  // a later Connect or Close took over
      // The old session is abandoned without a callback, since its generation is already stale.
      if (session_) session_->Abandon();
      session_.reset();
      const std::optional<WebSocketUrl> parsed = ParseWebSocketUrl(url);
      // A bad address is reported through OnFail like a failed connection, so onConnectFailed
      // fires.
      if (!parsed) return OnFail(generation, "not a ws:// or wss:// address");
      ws_detail::SessionSetup setup{generation, *parsed, std::move(headers), limits_};
      if (parsed->secure) {
        // The TLS context is made on the first wss address and kept for later sessions.
        if (!tls_) tls_ = ws_detail::MakeTlsContext(tlsSettings_);
        session_ = ws_detail::MakeSecureSession(io_, *this, std::move(setup), *tls_);
      } else {
        session_ = ws_detail::MakePlainSession(io_, *this, std::move(setup));
      }
      session_->Start();
    });
  }

  ConnectStatus Status() const { return status_.load(); }

  // `link` 0: the connection up now; otherwise only that one, checked again where the frame
  // is queued, so a reconnection in between drops it.
  bool Send(MessageKind kind, std::string_view payload, std::uint64_t link = 0) {
    // True means the frame was posted, not written; the session may still drop it when its outbox
    // is over the byte limit.
    if (status_ != kConnected) return false;
    const std::uint64_t generation = link != 0 ? link : generation_.load();
    if (generation != generation_) return false;
    net::post(io_, [this, generation, kind, payload = std::string(payload)]() mutable {
      if (generation == generation_ && session_) session_->Enqueue(kind, std::move(payload));
    });
    return true;
  }

  void Drop() {
    ++generation_;  // no callback follows
    status_ = kNotConnected;
    net::post(io_, [this] {
      if (session_) session_->Abandon();
      session_.reset();
    });
  }

  void Close() {
    ++generation_;  // a deliberate close is not a drop: no callback follows it
    status_ = kNotConnected;
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    net::post(io_, [this, closed] {
      // With no session the promise is set at once, so the caller does not wait.
      if (!session_) return closed->set_value();
      // session_ is cleared before the close completes, so a Connect posted after this starts a
      // fresh session.
      auto session = std::move(session_);
      session->CloseGracefully([closed] { closed->set_value(); });
    });
    done.wait_for(kCloseWaitLimit);
  }

  // SessionSink, on the I/O thread.
  void OnOpen(std::uint64_t generation) override {
    // Events of a session replaced by a later Connect, Drop or Close are ignored.
    if (generation != generation_) return;
    status_ = kConnected;
    Deliver(&Callbacks::onConnected);
  }

  void OnFail(std::uint64_t generation, std::string reason) override {
    if (generation != generation_) return;
    status_ = kNotConnected;
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = handlers_.onConnectFailed;
    }
    // The handler is copied under the mutex and run on the queue's thread, so the lock is never
    // held while user code runs.
    if (handler) callbacks_.Post([handler, reason = std::move(reason)] { handler(reason); });
  }

  void OnClosed(std::uint64_t generation, LinkClosed closed) override {
    if (generation != generation_) return;
    status_ = kNotConnected;
    std::function<void(const LinkClosed&)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = handlers_.onDisconnected;
    }
    if (handler) callbacks_.Post([handler, closed = std::move(closed)] { handler(closed); });
  }

  bool IsCurrent(std::uint64_t link) const { return link == 0 || link == generation_; }

  bool OnMessage(std::uint64_t generation, WebSocketMessage message) override {
    // A stale session gets true and keeps reading; its messages are dropped.
    if (generation != generation_) return true;
    // The link tag lets SendTextOn answer on this connection only.
    message.link = generation;
    std::function<void(const WebSocketMessage&)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = handlers_.onMessage;
    }
    if (!handler) return true;
    const std::size_t bytes = message.payload.size();
    // A false answer pauses the session until onRoom resumes it.
    return callbacks_.PostHeld([handler, message = std::move(message)] { handler(message); },
                               bytes);
  }

  bool MayRead() override { return callbacks_.HasRoom(); }

  std::size_t MessagesWaitingPeak() const { return callbacks_.HeldPeak(); }

 private:
  // Takes a pointer to a Callbacks member with no arguments, such as onConnected, and posts a copy
  // of it.
  void Deliver(std::function<void()> Callbacks::*which) {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      handler = handlers_.*which;
    }
    if (handler) callbacks_.Post(std::move(handler));
  }

  // A handler that throws (an allocation that failed) ends its connection, which is then
  // reported as lost and comes back; never the thread, nor the process.
  void RunIo() {
    // run is restarted after each exception, so the loop ends only when run returns, which the
    // work guard holds off until the destructor.
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& error) {
        LoseSession(error.what());
      } catch (...) {
        LoseSession("unknown error");
      }
    }
  }

  void LoseSession(const std::string& what) {
    LogLine("a connection failed inside: " + what);
    // An exception with no session in place leaves nothing to report.
    if (!session_) return;
    session_->Abandon();
    session_.reset();
    // Reported with the current generation, so onDisconnected fires as for a lost link.
    OnClosed(generation_, {.code = 0, .reason = "", .error = what});
  }

  // Sessions hold TLS state made from this context, so it outlives the I/O context.
  const TlsSettings tlsSettings_;
  // Declared before callbacks_, whose initializer reads limits_.heldBytes.
  const LinkLimits limits_;
  std::shared_ptr<ws_detail::TlsContext> tls_;
  net::io_context io_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  CallbackQueue callbacks_;
  std::mutex mutex_;  // guards handlers_ and headers_
  Callbacks handlers_;
  HeaderMap headers_;
  // Atomic because the public calls change it on the caller's thread while the I/O thread checks
  // it.
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<ConnectStatus> status_{kNotConnected};
  // Touched on the I/O thread only.
  std::shared_ptr<SessionBase> session_;
  std::thread ioThread_;
};

WebSocketClient::WebSocketClient(TlsSettings tls, LinkLimits limits)
    : impl_(std::make_shared<Impl>(std::move(tls), std::move(limits))) {}

WebSocketClient::~WebSocketClient() = default;

void WebSocketClient::Init(Callbacks callbacks) {
  impl_->Init(std::move(callbacks));
}

void WebSocketClient::SetRequestHeaders(const HeaderMap& headers) {
  impl_->SetRequestHeaders(headers);
}

// The blocking flag is ignored: the attempt is posted and true is returned, with the outcome
// arriving through onConnected or onConnectFailed.
bool WebSocketClient::Connect(const std::string& url, bool /*blocking*/) {
  impl_->Connect(url);
  return true;
}

bool WebSocketClient::SendTextOn(std::uint64_t link, std::string_view text) {
  return impl_->Send(MessageKind::Text, text, link);
}

bool WebSocketClient::IsCurrentLink(std::uint64_t link) const {
  return impl_->IsCurrent(link);
}

ConnectStatus WebSocketClient::GetConnectStatus() const {
  return impl_->Status();
}

std::string WebSocketClient::GetMessageText(const WebSocketMessage& message) {
  return message.payload;
}

// Link 0: the frame goes to whichever connection is current when it is queued.
bool WebSocketClient::SendTextTo(std::string_view text) {
  return impl_->Send(MessageKind::Text, text);
}

bool WebSocketClient::SendDataTo(std::string_view bytes) {
  return impl_->Send(MessageKind::Binary, bytes);
}

// Unlike Close, this abandons the session without a closing handshake and does not wait.
void WebSocketClient::Drop() {
  impl_->Drop();
}

void WebSocketClient::Close() {
  impl_->Close();
}

std::size_t WebSocketClient::MessagesWaitingPeak() const {
  return impl_->MessagesWaitingPeak();
}

}  // namespace guild
