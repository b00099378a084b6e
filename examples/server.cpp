// A server: serves the simulated camera to one client at a time, printing what happens.
//   example_server [PORT]       (PORT 0: any free port)
#include <ccdlink/CcdLink.h>
#include <ccdlink/SimulatedCamera.h>

#include <cstdio>
#include <memory>
#include <string>

struct Printer : ccdlink::CcdLinkEvents {
  ccdlink::CcdLink* link = nullptr;
  bool listening = false;
  void Log(std::string& message) override { std::printf("%s\n", message.c_str()); }
  void Connected() override { std::printf("client connected\n"); }
  void Disconnected() override {
    if (!listening) std::printf("listening on port %d\n", link->mdssAnswer()->ListeningPort());
    listening = true;
  }
};

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int port = argc > 1 ? std::stoi(argv[1]) : 4100;

  ccdlink::CcdLinkParts parts;
  parts.driver = std::make_shared<ccdlink::sim::SimulatedCamera>();
  ccdlink::CcdLink server(std::move(parts));
  server.Client(false);
  Printer printer;
  printer.link = &server;
  server.Events(&printer);
  try {
    server.Serve(static_cast<int16_t>(port));  // serves until the process ends
  } catch (const ccdlink::LinkError& e) {
    std::fprintf(stderr, "error %d: %s\n", e.Number(), e.Description().c_str());
    return 1;
  }
  return 0;
}
