/*
 * Turns the events of serving into log lines: start messages, driver calls, replies and
 * connections. A request runs from Busy to EndRequest; in between, driver calls and sent frames
 * set the counters that decide whether it is told as a call, as answered by the link or as
 * unanswered, so a driver call has to be reported before its reply. Command lines pass through a
 * filter that folds repeats, and an image download is gathered from its stored call and its pieces
 * into one line. Finish tells what is still held back.
 */
#include "ServerLog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "AddressFilter.h"
#include "ServerOutput.h"
#include "System.h"
#include "protocol/Frame.h"

namespace ccdlink::tools {
namespace {

/// "4.0 MiB", "12 KiB", "96 bytes".
std::string Bytes(double n) {
  char buf[32];
  if (n >= 1024.0 * 1024.0) {
    std::snprintf(buf, sizeof buf, "%.1f MiB", n / (1024.0 * 1024.0));
  } else if (n >= 1024.0) {
    std::snprintf(buf, sizeof buf, "%.0f KiB", n / 1024.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f bytes", n);
  }
  return buf;
}

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, s < 10 ? "%.2f s" : "%.0f s", s);
  return buf;
}

/// The Log event of a command carries just its name; every other message is a sentence.
bool IsCommandName(const std::string& message) {
  // An empty message is no name, and one space or punctuation mark makes it a sentence. The cast
  // matters because isalnum is undefined for negative char values.
  return !message.empty() && std::all_of(message.begin(), message.end(),
                                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// A colon marks an IPv6 address, whose brackets keep the port apart: "::1" with port 5000 reads
// "[::1]:5000".
std::string Bracketed(const std::string& a) { return a.find(':') != std::string::npos ? "[" + a + "]" : a; }

/// Bytes in front of the values of an image piece (room for its first index and count).
constexpr int32_t kPieceHead = 8;

}  // namespace

void CommandLines::Command(const std::string& text) {
  if (quiet_) return;
  // Only consecutive equal texts are folded: A, A, A, B prints A, then "A (2 more times)", then B.
  // In verbose mode the outputs are part of the text, so a changed output ends the run.
  if (text == last_) {
    ++repeats_;
    return;
  }
  FlushRepeats();
  last_ = text;
  Print(text);
}

void CommandLines::Line(const std::string& text) {
  FlushRepeats();
  Print(text);
}

void CommandLines::FlushRepeats() {
  if (repeats_ > 0) Print(last_ + " (" + std::to_string(repeats_) + " more times)");
  repeats_ = 0;
  // Forgetting the text, even without repeats, makes the same command print in full again after
  // another line has come between.
  last_.clear();
}

void DownloadTally::Stored(std::string line, int32_t values, Clock::time_point start) {
  open_ = Download{std::move(line), values, start};
  // Kept beyond End, so that pieces of the same image requested again can still be measured
  // against its size.
  storedValues_ = values;
}

bool DownloadTally::Piece(int32_t code, int32_t values, bool bulk) {
  // Pieces without an open download belong to an image stored earlier; the clock then starts at
  // this first piece. If no image was ever stored, the size is 0 and the download can't complete
  // by count.
  if (!open_) open_ = Download{std::string(), storedValues_, Clock::now()};
  Download& d = *open_;
  d.bulk = d.bulk || bulk;
  if (code != ReturnCode::Success) {
    ++d.refused;
    return false;
  }
  d.sent += values;
  return d.values > 0 && d.sent >= d.values;
}

std::optional<std::string> DownloadTally::End() {
  if (!open_) return std::nullopt;
  const Download d = std::move(*open_);
  // Moving the content out leaves the optional engaged, so without the reset the next piece would
  // be added to a finished download.
  open_.reset();
  const double seconds = std::chrono::duration<double>(Clock::now() - d.start).count();
  // Each value takes 4 bytes: 1048576 values are 4194304 bytes, shown as "4.0 MiB"; sent in 2
  // seconds they give "2.1 MB/s", as the rate counts in millions of bytes.
  const double bytes = 4.0 * static_cast<double>(d.sent);
  std::string text = d.line.empty() ? "SendAcquiredData (the stored image)" : d.line;
  const std::string how = d.bulk ? " sent in bulk in " : " sent in ";
  if (d.values > 0 && d.sent >= d.values) {
    text += ", " + Bytes(bytes) + how + Seconds(seconds);
    if (seconds > 0) {
      char rate[32];
      std::snprintf(rate, sizeof rate, " (%.1f MB/s)", bytes / seconds / 1e6);
      text += rate;
    }
  } else {
    text += ", " + Bytes(bytes) + (d.values > 0 ? " of " + Bytes(4.0 * d.values) : std::string()) + how +
            Seconds(seconds);
  }
  if (d.refused > 0) text += ", " + std::to_string(d.refused) + " pieces refused";
  return text;
}

// The quiet flag is read from settings_, because the parameter has been moved from by then; this
// relies on settings_ being declared before lines_. The link and the stop flag are held by
// reference and must outlive the log.
ServerLog::ServerLog(CcdLink& link, Settings settings, std::atomic<bool>& stop)
    : link_(link), settings_(std::move(settings)), stop_(stop), lines_(settings_.quiet) {}

void ServerLog::Log(std::string& message) {
  // This prefix ends the start phase: from here driver calls go through the repeat filter, and the
  // driver stops applying the start cooling.
  if (message.rfind("Server mode started", 0) == 0) {
    starting_ = false;
    if (driver_) driver_->EndStart();
    Print(message);
    if (driver_ && driver_->Simulated()) Print("camera: simulated: its images are made up, not measured");
    if (!settings_.coolerOn) Print("cooler left off (--cool off)");
    return;
  }
  // The driver's calls tell more than the names; the name tells which request got no reply.
  if (IsCommandName(message)) {
    requestName_ = message;
    return;
  }
  lines_.Line(message);
}

void ServerLog::Notice(const std::string& message) {
  lines_.Line(client_.empty() ? message : message + " (" + client_ + ")");
}

void ServerLog::Disconnected() {
  if (!listening_) Listens();
  // A stop asked for before serving had begun.
  if (stop_) link_.StopServing();
}

// The first Disconnected: the link listens.
void ServerLog::Listens() {
  // Set first and never cleared, so later disconnects don't announce the address again.
  listening_ = true;
  const std::string& bind = settings_.bind;
  const int32_t port = link_.mdssAnswer()->ListeningPort();
  const std::string listening =
      "listening on " + (IsWildcardAddress(bind) ? std::string("*") : Bracketed(bind)) + ":" + std::to_string(port);
  Print(listening);
  // A service manager that waits for the start counts the server started from here.
  NotifyServiceManager("READY=1\nSTATUS=" + listening + ", no client");
  if (IsWildcardAddress(bind) && !settings_.allowList) {
    Print("warning: listening on all interfaces without --allow: anyone who can reach port " + std::to_string(port) +
          " can control the camera" +
          (settings_.idleTimeout > 0
               ? std::string()
               : ", and a client that stays connected keeps it from others (see --idle-timeout)"));
  }
}

void ServerLog::Busy() {
  inRequest_ = true;
  driverCalls_ = 0;
  replied_ = false;
  // Cleared here, so the request's name has to arrive after Busy for EndRequest to use it.
  requestName_.clear();
}

void ServerLog::DriverCalled(const DriverCall& call) {
  ++driverCalls_;
  // Calls during the start are printed directly, so they show even with quiet and are never
  // folded.
  if (starting_) {
    Print(call.Line(settings_.verbose));
    return;
  }
  if (call.command == mGETACQUIREDDATA && call.error.empty() && call.code == ReturnCode::Success) {
    // The pieces follow: the download is told once they are all sent.
    EndDownload();
    // The previous download was ended just before, since storing a new one overwrites it and its
    // line would be lost.
    download_.Stored(call.Line(settings_.verbose), call.values, call.start);
    return;
  }
  lines_.Command(call.Line(settings_.verbose));
}

void ServerLog::ClientAccepted(const std::string& peer) {
  client_ = peer.empty() ? std::string("?") : peer;
  since_ = std::time(nullptr);
  lines_.Line("client " + client_ + " connected");
  NotifyServiceManager("STATUS=serving " + client_ + " since " + LocalTime(since_, "%Y-%m-%d %H:%M:%S"));
}

void ServerLog::ClientGone(const std::string&) {
  EndRequest();
  EndDownload();
  lines_.Line("client " + client_ + " disconnected");
  NotifyServiceManager("STATUS=no client since " + LocalTime(std::time(nullptr), "%Y-%m-%d %H:%M:%S"));
  client_.clear();
}

void ServerLog::ReplySent(std::span<const uint8_t> frame) {
  replied_ = true;
  // The length is checked before the first byte and the head are read; a frame that fails still
  // counts as a reply.
  if (frame.size() < static_cast<std::size_t>(kHeadSize + kTailSize) || frame[0] != kSOM) return;
  const typBufferHead head = ReadHead(frame.data());
  // The value count comes from the data size: 4008 bytes less the 8 in front leave 1000 values. A
  // reply without data would give a negative count, which is raised to 0.
  if (head.intCommand == mSENDACQUIREDDATA) {
    // A piece, or a frame of a bulk reply: its values after kPieceHead bytes.
    if (download_.Piece(head.lngErrorReturn, std::max<int32_t>(0, (head.lngDataSize - kPieceHead) / 4),
                        frame[kMarkOffset] == kMarkBulkFrame)) {
      EndDownload();
    }
  } else if (inRequest_ && driverCalls_ == 0) {
    // Answered by the link itself: a request it could not pass to the driver.
    DriverCall c;
    c.command = head.intCommand;
    c.code = head.lngErrorReturn;
    lines_.Command(c.Line(false) + " (not passed to the driver)");
  }
}

void ServerLog::TurnedAway(const std::string& peer) {
  const auto now = FloodLog::Clock::now();
  // One time serves both the note and the counts. When Note declines a line, the connection is
  // left to the counts told by TellCounts.
  if (turnedAway_.Note(peer, now)) {
    lines_.Line("turned away " + peer + ": " +
                (client_.empty() ? std::string("the client slot is taken")
                                 : "serving " + client_ + " since " + LocalTime(since_, "%H:%M:%S")));
  }
  TellCounts(now, false);
}

void ServerLog::Refused(const std::string& peer) {
  const auto now = FloodLog::Clock::now();
  if (refused_.Note(peer, now)) lines_.Line("refused connection from " + peer + " (not on the --allow list)");
  TellCounts(now, false);
}

void ServerLog::Finish() {
  // The request and the download come first because their lines may themselves be folded as
  // repeats, which the flush then tells.
  EndRequest();
  EndDownload();
  lines_.FlushRepeats();
  TellCounts(FloodLog::Clock::now(), true);
}

void ServerLog::EndRequest() {
  if (inRequest_ && driverCalls_ == 0 && !replied_) {
    lines_.Command(requestName_.empty() ? std::string("request not answered (unknown command or incomplete request)")
                                        : requestName_ + " not answered (request without values)");
  }
  // Clearing the flag keeps an Idle that follows ClientGone from telling the same request twice.
  inRequest_ = false;
}

void ServerLog::EndDownload() {
  if (auto text = download_.End()) lines_.Command(*text);
}

void ServerLog::TellCounts(FloodLog::Clock::time_point now, bool all) {
  // Runs only when a connection is turned away or refused, or at Finish, so counts that fall due
  // in a quiet spell wait for the next of these.
  for (const auto& c : refused_.Due(now, all)) {
    lines_.Line("refused " + std::to_string(c.events) + " more connections from " + c.address + " in " +
                Seconds(c.seconds) + " (not on the --allow list)");
  }
  for (const auto& c : turnedAway_.Due(now, all)) {
    lines_.Line("turned away " + std::to_string(c.events) + " more connections from " + c.address + " in " +
                Seconds(c.seconds));
  }
}

}  // namespace ccdlink::tools
