// kosound-studio's page and API, served with Boost.Beast on a thread of the
// studio's own, as a server on a user's machine that any web page the user
// opens could try to reach:
//  - it listens on 127.0.0.1 unless told otherwise;
//  - the Host header must name the address it listens on (so that a name
//    rebound to 127.0.0.1 by a hostile page's DNS is refused), an Origin, when
//    sent, must be the page's own;
//  - the page wants the run's token in its address, every API call in the
//    X-KoSound-Token header;
//  - changes are POSTs of JSON, at most 4 KiB, headers at most 8 KiB;
//  - a request must arrive whole within 2 s of the connection waiting for
//    it, or the connection is cut (one that sends nothing holds no place);
//    at most 128 connections at a time, and one past them is answered 503
//    with Retry-After, not reset;
//  - an answer that takes long (a sound's view) is made off the thread that
//    serves the rest;
//  - it serves its own page and API only, never a file named by a request.
// A request it refuses gets 400, 403, 404, 405, 413 or 503 with the reason,
// and changes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kosound::studio {

class StudioSession;

struct ServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
  std::string token;
};

class StudioServer {
 public:
  // Listens and serves on a thread of its own; throws std::runtime_error
  // with the reason when it cannot listen.
  StudioServer(const ServerOptions& options, StudioSession& session);
  ~StudioServer();
  StudioServer(const StudioServer&) = delete;
  StudioServer& operator=(const StudioServer&) = delete;

  std::uint16_t port() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// 64 hexadecimal digits (256 bits) from the system's random source.
std::string newToken();

}  // namespace kosound::studio
