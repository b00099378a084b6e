/*
 * Times the C interface from the client's side: scalar GetStatus calls and one image download, run
 * against a serving object on another thread of the same process. A CClient creates and connects
 * the link, Acquire has to leave an image in the camera before CDownload fetches it, and both
 * measuring functions return their figures as an ExchangeRun. Error numbers become exceptions
 * through Check.
 */
#include "CInterfaceBench.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace ccdlink::bench {
namespace {

/// A failed call of the C interface ends the measurement with its number and text.
void Check(ccdlink_t* link, int32_t number, const char* call) {
  if (number == 0) return;
  char text[CCDLINK_TEXT_SIZE] = "";
  // ccdlink_create has no link to ask yet, so its text stays empty.
  if (link != nullptr) ccdlink_last_error(link, text, sizeof text);
  throw std::runtime_error(std::string(call) + ": error " + std::to_string(number) + ": " + text);
}

}  // namespace

CClient::CClient(int32_t port) {
  Check(nullptr, ccdlink_create(&link_), "ccdlink_create");
  Check(link_, ccdlink_Connect(link_, "127.0.0.1", port, 5), "ccdlink_Connect");
}

CClient::~CClient() { ccdlink_destroy(link_); }

void CClient::Acquire(int32_t side) {
  Check(link_, ccdlink_SetReadMode(link_, 4), "ccdlink_SetReadMode");
  Check(link_, ccdlink_SetAcquisitionMode(link_, 1), "ccdlink_SetAcquisitionMode");
  Check(link_, ccdlink_SetExposureTime(link_, 0.0f), "ccdlink_SetExposureTime");
  Check(link_, ccdlink_SetImage(link_, 1, 1, 1, side, 1, side), "ccdlink_SetImage");
  Check(link_, ccdlink_StartAcquisition(link_), "ccdlink_StartAcquisition");
  const double deadline = Now() + 60;
  int32_t status = CCDLINK_CODE_ACQUIRING;
  // Polls without a pause; the 60 seconds of wall time end the loop should the status never
  // change.
  while (status == CCDLINK_CODE_ACQUIRING) {
    if (Now() > deadline) throw std::runtime_error("the simulated camera did not finish its acquisition");
    Check(link_, ccdlink_GetStatus(link_, &status), "ccdlink_GetStatus");
  }
}

ExchangeRun CScalarExchanges(CClient& client, ServingObject& server, int64_t count, double maxSeconds) {
  ccdlink_t* link = client.Link();
  int32_t status = 0;
  for (int i = 0; i < 8; ++i) Check(link, ccdlink_GetStatus(link, &status), "ccdlink_GetStatus");
  ExchangeRun run;
  const double cpu0 = ThreadCpu(), server0 = ThreadCpu(server.Thread()), t0 = Now();
  int64_t i = 0;
  // The clock is read before every sixteenth call, which keeps its cost off the others; a run may
  // pass maxSeconds by up to 16 calls.
  for (; i < count && (i % 16 != 0 || Now() - t0 < maxSeconds); ++i) {
    Check(link, ccdlink_GetStatus(link, &status), "ccdlink_GetStatus");
  }
  run.seconds = Now() - t0;
  run.clientCpu = ThreadCpu() - cpu0;
  run.serverCpu = ThreadCpu(server.Thread()) - server0;
  run.exchanges = i;
  return run;
}

ExchangeRun CDownload(CClient& client, ServingObject& server, int32_t side) {
  ccdlink_t* link = client.Link();
  const int32_t values = side * side;
  std::vector<int32_t> image(static_cast<size_t>(values));
  int32_t status = 0;
  Check(link, ccdlink_GetStatus(link, &status), "ccdlink_GetStatus");
  ExchangeRun run;
  const TimedCamera& camera = server.Camera();
  const double fill0 = camera.FillSeconds(), fillCpu0 = camera.FillCpu();
  const double cpu0 = ThreadCpu(), server0 = ThreadCpu(server.Thread()), t0 = Now();
  // The number is checked after the closing readings, so that Check stays outside the measured
  // stretch.
  const int32_t number = ccdlink_GetAcquiredData(link, image.data(), values, values);
  const double t1 = Now(), cpu1 = ThreadCpu(), server1 = ThreadCpu(server.Thread());
  Check(link, number, "ccdlink_GetAcquiredData");
  run.aside = camera.FillSeconds() - fill0;
  run.seconds = t1 - t0 - run.aside;
  run.clientCpu = cpu1 - cpu0;
  run.serverCpu = server1 - server0 - (camera.FillCpu() - fillCpu0);
  // One opening exchange plus one per piece of up to 1024 values, computed and not counted: side
  // 100 gives 10000 values and 1 + 11023 / 1024 = 11.
  run.exchanges = 1 + (values + 1023) / 1024;
  return run;
}

}  // namespace ccdlink::bench
