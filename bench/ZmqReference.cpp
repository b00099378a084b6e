/*
 * Times one image sent as a single ZeroMQ message over loopback TCP, or reports that ZeroMQ is
 * absent when built without it. A server thread waits on the REP socket and answers one request
 * from its store, while the calling thread sends the request, copies the reply out and checks it.
 */
#include "ZmqReference.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(CCDLINK_BENCH_HAVE_ZMQ)
#include <zmq.h>
#endif

namespace ccdlink::bench {

#if !defined(CCDLINK_BENCH_HAVE_ZMQ)

bool HaveZmq() { return false; }
ExchangeRun ZmqOneMessage(int32_t) { throw std::runtime_error("built without ZeroMQ"); }

#else

namespace {

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + zmq_strerror(zmq_errno())); }

/// A context and its two sockets, closed in the right order.
struct Sockets {
  void* context = zmq_ctx_new();
  void* rep = nullptr;
  void* req = nullptr;
  // Sockets go first because zmq_ctx_term blocks until every socket of the context is closed.
  ~Sockets() {
    if (req != nullptr) zmq_close(req);
    if (rep != nullptr) zmq_close(rep);
    zmq_ctx_term(context);
  }
};

}  // namespace

bool HaveZmq() { return true; }

ExchangeRun ZmqOneMessage(int32_t values) {
  std::vector<int32_t> store(static_cast<size_t>(values));
  for (int32_t i = 0; i < values; ++i) store[static_cast<size_t>(i)] = i * 7 + 3;
  const size_t bytes = 4 * static_cast<size_t>(values);
  Sockets s;
  s.rep = zmq_socket(s.context, ZMQ_REP);
  s.req = zmq_socket(s.context, ZMQ_REQ);
  if (s.rep == nullptr || s.req == nullptr) Fail("zmq_socket");
  if (zmq_bind(s.rep, "tcp://127.0.0.1:*") != 0) Fail("zmq_bind");
  // The bind let the system pick a port, so the client has to ask for the resulting address.
  char endpoint[256];
  size_t length = sizeof endpoint;
  if (zmq_getsockopt(s.rep, ZMQ_LAST_ENDPOINT, endpoint, &length) != 0) Fail("ZMQ_LAST_ENDPOINT");
  if (zmq_connect(s.req, endpoint) != 0) Fail("zmq_connect");

  // The server sends its store as it lies, without a copy, as a driver's buffer would be sent.
  std::thread server([&] {
    char request[32];
    if (zmq_recv(s.rep, request, sizeof request, 0) < 0) return;
    zmq_msg_t reply;
    // With no free function ZeroMQ leaves the buffer to its owner, so store must outlive the send;
    // it is declared before s and therefore destroyed after the context has ended.
    zmq_msg_init_data(&reply, store.data(), bytes, nullptr, nullptr);
    zmq_msg_send(&reply, s.rep, 0);
  });
  std::vector<int32_t> image(static_cast<size_t>(values));
  ExchangeRun run;
  // Both clocks start after image is allocated and zeroed, which keeps that cost out of the
  // figures.
  const double cpu0 = ThreadCpu(), t0 = Now();
  const char request[30] = {};
  if (zmq_send(s.req, request, sizeof request, 0) < 0) Fail("zmq_send");
  zmq_msg_t reply;
  zmq_msg_init(&reply);
  if (zmq_msg_recv(&reply, s.req, 0) < 0) Fail("zmq_msg_recv");
  // Checked before the copy, which would otherwise read or write past a buffer.
  if (zmq_msg_size(&reply) != bytes) throw std::runtime_error("ZeroMQ delivered a message of another size");
  std::memcpy(image.data(), zmq_msg_data(&reply), bytes);
  zmq_msg_close(&reply);
  run.seconds = Now() - t0;
  run.clientCpu = ThreadCpu() - cpu0;
  run.exchanges = 1;
  server.join();
  // For 1024 values the last must be 1023 * 7 + 3 = 7164.
  if (values > 0 && image.back() != (values - 1) * 7 + 3) throw std::runtime_error("ZeroMQ delivered wrong values");
  return run;
}

#endif

}  // namespace ccdlink::bench
