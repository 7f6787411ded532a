// kosound-studio's server (see the header).
#include "tools/studio/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <chrono>
#include <list>
#include <memory>
#include <cstdio>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "tools/studio/page.h"
#include "tools/studio/session.h"

namespace kosound::studio {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kBodyLimit = 4096;
constexpr std::size_t kHeaderLimit = 8192;
// A request arrives whole within this of the connection waiting for it (on
// loopback a page's request takes well under a millisecond): a connection
// that sends nothing, or too little, is cut, and holds no place for long.
constexpr auto kRequestLimit = std::chrono::seconds(2);
constexpr auto kWriteLimit = std::chrono::seconds(10);
constexpr int kConnectionLimit = 128;
// Past the limit a connection is told so (503, Retry-After) rather than
// reset; at most this many such answers are on their way at once, and past
// them the server accepts nothing until a place is free: a connection waits
// in the system's queue, and is answered then.
constexpr int kRefusalLimit = 64;
constexpr auto kRefusalLinger = std::chrono::seconds(1);
// Mends and restores wait their turn on a thread of their own (one at a time
// on a bank anyway); past this many waiting, another is told to try again.
constexpr int kMendQueueLimit = 4;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

class Connection;

// Compares without stopping at the first difference.
bool sameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

// The value of name in the target's query, or empty.
std::string queryValue(beast::string_view target, const std::string& name) {
  const std::size_t q = target.find('?');
  if (q == beast::string_view::npos) return {};
  std::string query(target.substr(q + 1));
  std::size_t at = 0;
  while (at <= query.size()) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(at, end - at);
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

}  // namespace

struct StudioServer::Impl {
  ServerOptions options;
  StudioSession& session;
  // Before the context: the connections it still holds when it goes count
  // themselves out here.
  std::atomic<int> connections{0}, refusals{0}, mendsQueued{0};
  std::atomic<bool> closing{false};
  bool accepting = true;  // on the serving thread only
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;
  // Answers that take long (a sound's view reads and scans its file) are
  // made here, so that the thread that serves the rest never waits for one;
  // mends on a thread of their own, so that a view never waits for a mend.
  asio::thread_pool slow{1};
  asio::thread_pool mends{1};
  // Connections that have not yet carried this run's token, oldest first
  // (serving thread only): when every place is taken, the oldest of them is
  // cut for a newcomer, so that clients without the token never starve the
  // page's requests.
  std::list<std::weak_ptr<Connection>> unproven;

  Impl(const ServerOptions& o, StudioSession& s) : options(o), session(s) {}

  // A place came free: accepting starts again if it had stopped. From any
  // thread.
  void placeFreed();

  // Host and Origin that name this server.
  bool hostIsOurs(beast::string_view host) const {
    const std::string p = ":" + std::to_string(port);
    return host == options.address + p || (options.address == "127.0.0.1" && host == "localhost" + p);
  }
  bool originIsOurs(beast::string_view origin) const {
    const std::string prefix = "http://";
    return origin.size() > prefix.size() && origin.substr(0, prefix.size()) == prefix &&
           hostIsOurs(origin.substr(prefix.size()));
  }

  Response respond(const Request& request, http::status status, std::string body, const char* type) const {
    Response response{status, request.version()};
    response.set(http::field::server, "kosound-studio");
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.set("X-Frame-Options", "DENY");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
  }
  Response refuse(const Request& request, http::status status, const std::string& reason) const {
    const nlohmann::json body = {{"error", reason}};
    return respond(request, status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                   "application/json");
  }

  // Whether the request carries this run's token (the header, or the page's
  // query).
  bool carriesToken(const Request& request) const {
    return sameSecret(std::string(request["X-KoSound-Token"]), options.token) ||
           sameSecret(queryValue(request.target(), "token"), options.token);
  }

  // A change must be a POST of JSON: the refusal, or none. The media type is
  // application/json exactly (parameters such as a charset may follow).
  std::optional<Response> notJsonPost(const Request& request) const {
    if (request.method() != http::verb::post) return refuse(request, http::status::method_not_allowed, "POST only");
    std::string type(request[http::field::content_type]);
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (type != "application/json")
      return refuse(request, http::status::bad_request, "the body must be application/json");
    return std::nullopt;
  }

  // Where a request is answered: on the serving thread, on the slow pool
  // (a sound's view reads a file), or on the mends' own, one at a time.
  enum class Where { Serving, Slow, Mends };

  // The API, one route a path: its method (a GET, or a POST of JSON), where
  // it is answered, and its answer once the method and the token are checked.
  using Answer = Response (Impl::*)(const Request&) const;
  struct Route {
    const char* path;
    bool post;
    Where where;
    Answer answer;
  };
  static const Route* routeOf(const Request& request);
  static Where whereAnswered(const Request& request) {
    const Route* route = routeOf(request);
    return route != nullptr ? route->where : Where::Serving;
  }

  Response json(const Request& request, std::string body) const {
    return respond(request, http::status::ok, std::move(body), "application/json");
  }
  Response state(const Request& request) const { return json(request, session.stateJson()); }
  Response check(const Request& request) const { return json(request, session.checkJson()); }
  Response names(const Request& request) const { return json(request, namesJson()); }
  Response bounds(const Request& request) const { return json(request, boundsJson()); }
  Response recording(const Request& request) const {
    Response r = respond(request, http::status::ok, session.recordingText(), "text/plain; charset=utf-8");
    r.set(http::field::content_disposition, "attachment; filename=\"kosound-studio.rec\"");
    return r;
  }
  Response sound(const Request& request) const {
    const beast::string_view target = request.target();
    WaveQuery query;
    std::string reason, body;
    if (!parseWaveQuery([&](const char* name) { return queryValue(target, name); }, query, reason))
      return refuse(request, http::status::bad_request, reason);
    if (!session.soundJson(query, body, reason)) return refuse(request, http::status::not_found, reason);
    return json(request, std::move(body));
  }
  Response audition(const Request& request) const {
    Audition audition;
    std::string reason;
    if (!parseAudition(request.body(), audition, reason)) return refuse(request, http::status::bad_request, reason);
    session.postAudition(audition);
    return json(request, "{\"ok\":true}");
  }
  Response mendOrRestore(const Request& request, bool restore) const {
    MendAsk ask;
    std::string reason, body;
    if (!parseMendAsk(request.body(), restore, ask, reason)) return refuse(request, http::status::bad_request, reason);
    if (!session.mendJson(ask, restore, body, reason)) return refuse(request, http::status::not_found, reason);
    return json(request, std::move(body));
  }
  Response mend(const Request& request) const { return mendOrRestore(request, false); }
  Response restore(const Request& request) const { return mendOrRestore(request, true); }
  Response call(const Request& request) const {
    StudioCall call;
    std::string reason;
    if (!parseCall(request.body(), call, reason)) return refuse(request, http::status::bad_request, reason);
    session.post(call);
    return json(request, "{\"ok\":true}");
  }

  // The front door, on the serving thread before a request is queued
  // anywhere: the Host, the Origin, the token, the route and its method.
  // Nothing of a request that fails here is queued or answered further.
  std::optional<Response> admit(const Request& request) const {
    // One Host, ours: a second (a proxy's or a rebinding page's) is refused
    // whatever the first says; one Origin at most, ours.
    if (request.count(http::field::host) != 1 || !hostIsOurs(request[http::field::host]))
      return refuse(request, http::status::forbidden,
                    "the Host header must name " + options.address + ":" + std::to_string(port) + ", once");
    const auto origin = request.find(http::field::origin);
    if (request.count(http::field::origin) > 1 || (origin != request.end() && !originIsOurs(origin->value())))
      return refuse(request, http::status::forbidden, "requests from another origin are refused");

    const beast::string_view target = request.target();
    const beast::string_view path = target.substr(0, target.find('?'));
    if (const WebFile* file = webFile(std::string_view(path.data(), path.size()))) {
      if (request.method() != http::verb::get) return refuse(request, http::status::method_not_allowed, "GET only");
      if (file->needsToken && !sameSecret(queryValue(target, "token"), options.token))
        return refuse(request, http::status::forbidden,
                      "open the address kosound-studio printed: it holds this run's token");
      return std::nullopt;
    }
    if (path.substr(0, 5) != "/api/") return refuse(request, http::status::not_found, "no such page");
    if (!sameSecret(std::string(request["X-KoSound-Token"]), options.token))
      return refuse(request, http::status::forbidden, "the X-KoSound-Token header must hold this run's token");

    const Route* route = routeOf(request);
    if (route == nullptr) return refuse(request, http::status::not_found, "no such API call");
    if (route->post) {
      if (auto refused = notJsonPost(request)) return std::move(*refused);
    } else if (request.method() != http::verb::get) {
      return refuse(request, http::status::method_not_allowed, "GET only");
    }
    return std::nullopt;
  }

  // A request admitted: a page, or an API call's answer.
  Response handle(const Request& request) const {
    if (auto refused = admit(request)) return std::move(*refused);
    const beast::string_view target = request.target();
    const beast::string_view path = target.substr(0, target.find('?'));
    if (const WebFile* file = webFile(std::string_view(path.data(), path.size()))) {
      Response page = respond(request, http::status::ok, std::string(file->body), file->type);
      page.set("Content-Security-Policy",
               "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
               "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
      return page;
    }
    return (this->*routeOf(request)->answer)(request);
  }
};

const StudioServer::Impl::Route* StudioServer::Impl::routeOf(const Request& request) {
  using W = Where;
  static const Route routes[] = {
      {"/api/state", false, W::Serving, &Impl::state}, {"/api/check", false, W::Serving, &Impl::check},
      {"/api/names", false, W::Serving, &Impl::names}, {"/api/recording", false, W::Serving, &Impl::recording},
      {"/api/sound", false, W::Slow, &Impl::sound},    {"/api/audition", true, W::Serving, &Impl::audition},
      {"/api/mend", true, W::Mends, &Impl::mend},      {"/api/restore", true, W::Mends, &Impl::restore},
      {"/api/call", true, W::Serving, &Impl::call},    {"/api/bounds", false, W::Serving, &Impl::bounds},
  };
  const beast::string_view target = request.target();
  const beast::string_view path = target.substr(0, target.find('?'));
  for (const Route& route : routes)
    if (path == route.path) return &route;
  return nullptr;
}

namespace {

// One connection: read a request (bounded in size and time), answer, again
// while the client keeps the connection.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, StudioServer::Impl& server) : stream_(std::move(socket)), server_(server) {
    ++server_.connections;
  }
  ~Connection() {
    --server_.connections;
    server_.placeFreed();
  }

  void start() {
    auto& unproven = server_.unproven;
    if (unproven.size() >= 2 * kConnectionLimit)  // those gone or proven since
      unproven.remove_if([](const std::weak_ptr<Connection>& w) {
        const auto c = w.lock();
        return !c || c->proven_;
      });
    unproven.push_back(weak_from_this());
    read();
  }
  // Cut for a newcomer when every place is taken, if this connection never
  // carried the token and waits for its request: true when it was.
  bool cutIfUnproven() {
    if (proven_ || !reading_) return false;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
    return true;
  }

 private:
  void read() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    parser_->header_limit(kHeaderLimit);
    stream_.expires_after(kRequestLimit);
    reading_ = true;
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRead(error); });
  }
  void onRead(beast::error_code error) {
    reading_ = false;
    if (error == http::error::end_of_stream || error == beast::error::timeout ||
        error == asio::error::operation_aborted || !stream_.socket().is_open())
      return close();
    if (error == http::error::body_limit || error == http::error::header_limit) {
      Request request;
      request.version(11);
      request.keep_alive(false);
      return send(server_.refuse(request, http::status::payload_too_large,
                                 "a request is at most 8 KiB of headers and 4 KiB of body"));
    }
    if (error) {
      Request request;
      request.version(11);
      request.keep_alive(false);
      return send(server_.refuse(request, http::status::bad_request, "not an HTTP request: " + error.message()));
    }
    proven_ = proven_ || server_.carriesToken(parser_->get());
    // Refused at the door before it waits in any queue: a request without
    // the token never takes a mend's place.
    if (auto refused = server_.admit(parser_->get())) return send(std::move(*refused));
    const auto where = StudioServer::Impl::whereAnswered(parser_->get());
    if (where == StudioServer::Impl::Where::Mends) {
      if (server_.mendsQueued.load() >= kMendQueueLimit) {
        Response busy = server_.refuse(parser_->get(), http::status::too_many_requests,
                                       "mends are waiting their turn already: try again when they are done");
        busy.set(http::field::retry_after, "1");
        return send(std::move(busy));
      }
      ++server_.mendsQueued;
      auto request = std::make_shared<Request>(parser_->release());
      asio::post(server_.mends, [self = shared_from_this(), request] {
        auto response = std::make_shared<Response>(self->server_.handle(*request));
        --self->server_.mendsQueued;
        asio::post(self->stream_.get_executor(), [self, response] { self->send(std::move(*response)); });
      });
      return;
    }
    if (where == StudioServer::Impl::Where::Slow) {
      auto request = std::make_shared<Request>(parser_->release());
      asio::post(server_.slow, [self = shared_from_this(), request] {
        auto response = std::make_shared<Response>(self->server_.handle(*request));
        asio::post(self->stream_.get_executor(), [self, response] { self->send(std::move(*response)); });
      });
      return;
    }
    send(server_.handle(parser_->get()));
  }
  void send(Response response) {
    response_ = std::make_shared<Response>(std::move(response));
    stream_.expires_after(kWriteLimit);
    http::async_write(stream_, *response_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error || !self->response_->keep_alive()) return self->close();
      self->read();
    });
  }
  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kHeaderLimit + kBodyLimit};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> response_;
  StudioServer::Impl& server_;
  bool proven_ = false;   // it carried this run's token
  bool reading_ = false;  // it waits for a request
};

// When every place is taken: cuts the oldest connection that never carried
// the token and waits for its request; true when one was cut.
bool cutOldestUnproven(StudioServer::Impl& server) {
  for (auto it = server.unproven.begin(); it != server.unproven.end();) {
    std::shared_ptr<Connection> c = it->lock();
    it = server.unproven.erase(it);
    if (c && c->cutIfUnproven()) return true;
  }
  return false;
}

// A connection past the limit: told so in a fixed answer, then whatever it
// sent is read away until it closes (a socket closed with unread bytes
// would reset it), all within the request limit.
class Refusal : public std::enable_shared_from_this<Refusal> {
 public:
  Refusal(tcp::socket socket, StudioServer::Impl& server) : stream_(std::move(socket)), server_(server) {
    ++server_.refusals;
  }
  ~Refusal() {
    --server_.refusals;
    server_.placeFreed();
  }

  void start() {
    static const std::string answer =
        "HTTP/1.1 503 Service Unavailable\r\nServer: kosound-studio\r\nContent-Type: application/json\r\n"
        "Cache-Control: no-store\r\nRetry-After: 1\r\nConnection: close\r\nContent-Length: 48\r\n\r\n"
        "{\"error\":\"too many connections: try again soon\"}";
    stream_.expires_after(kRequestLimit);
    asio::async_write(stream_, asio::buffer(answer), [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return;
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->stream_.expires_after(kRefusalLinger);
      self->drain();
    });
  }

 private:
  void drain() {
    stream_.async_read_some(asio::buffer(sink_), [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (!error) self->drain();
    });
  }

  beast::tcp_stream stream_;
  StudioServer::Impl& server_;
  char sink_[512];
};

void accept(StudioServer::Impl& server) {
  server.acceptor.async_accept(asio::make_strand(server.io), [&server](beast::error_code error, tcp::socket socket) {
    if (error) {
      if (error == asio::error::operation_aborted) return;
    } else if (server.connections.load() >= kConnectionLimit && !cutOldestUnproven(server)) {
      std::make_shared<Refusal>(std::move(socket), server)->start();
    } else {
      std::make_shared<Connection>(std::move(socket), server)->start();
    }
    if (server.connections.load() >= kConnectionLimit && server.refusals.load() >= kRefusalLimit) {
      server.accepting = false;  // until a place is free
      return;
    }
    accept(server);
  });
}

}  // namespace

void StudioServer::Impl::placeFreed() {
  if (closing) return;
  asio::post(io, [this] {
    if (accepting) return;
    accepting = true;
    accept(*this);
  });
}

StudioServer::StudioServer(const ServerOptions& options, StudioSession& session)
    : impl_(std::make_unique<Impl>(options, session)) {
  beast::error_code error;
  const auto address = asio::ip::make_address(options.address, error);
  if (error) throw std::runtime_error("not an address to listen on: " + options.address);
  const tcp::endpoint endpoint(address, options.port);
  impl_->acceptor.open(endpoint.protocol(), error);
  if (!error) impl_->acceptor.bind(endpoint, error);
  if (!error) impl_->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    throw std::runtime_error("cannot listen on " + options.address + ":" + std::to_string(options.port) + ": " +
                             error.message());
  }
  impl_->port = impl_->acceptor.local_endpoint().port();
  accept(*impl_);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

StudioServer::~StudioServer() {
  impl_->closing = true;
  impl_->mends.stop();
  impl_->mends.join();
  impl_->slow.stop();
  impl_->slow.join();
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t StudioServer::port() const { return impl_->port; }

std::string newToken() {
  std::random_device source;
  std::string token;
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    const std::uint32_t word = source();
    for (int k = 0; k < 4; ++k) token += digits[(word >> (8 * k + 4)) & 0xF], token += digits[(word >> (8 * k)) & 0xF];
  }
  return token;
}

}  // namespace kosound::studio
