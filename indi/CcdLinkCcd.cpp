/*
 * Drives a remote CCD camera as an INDI device: what clients set becomes camera calls made through
 * worker_, and the camera's answers become property states. A new setting is written into its
 * property, shown Busy and passed to the worker; a callback then shows Ok, or puts the old values
 * back and shows Alert. The worker is given loop_ as the place to post its callbacks, so the
 * driver does not wait for the camera when a setting is made. An exposure gathers the current
 * properties into one settings object, has its FITS data built on the worker, and ends in
 * ExposureDone, ExposureFailed or the aborted hook. linkUp_ says if the server answers at the
 * moment, while facts_ holds the detector data that limits and frame checks need. setPoint_ and
 * coolerWanted_ remember what LinkBack has to give the camera again.
 */
#include "CcdLinkCcd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AcquireOptions.h"
#include "ErrorText.h"
#include "FitsWriter.h"
#include "LocalUploads.h"
#include "Options.h"
#include "ccdlink/ReturnCodes.h"

namespace ccdlink::indi {
namespace {

constexpr const char* kReadoutTab = "Readout";
// The worker's waiting time between attempts to reconnect. LinkLost counts on it: with 2 s per
// attempt, its every thirtieth attempt comes about once a minute, so a change here changes how
// often that warning is logged.
constexpr auto kRetry = std::chrono::seconds(2);

// The read modes and shutter modes in the order the properties list them.
constexpr tools::ReadMode kReadModes[] = {tools::ReadMode::Fvb, tools::ReadMode::SingleTrack,
                                          tools::ReadMode::MultiTrack, tools::ReadMode::RandomTrack,
                                          tools::ReadMode::Image};
constexpr tools::ShutterMode kShutterModes[] = {tools::ShutterMode::Auto, tools::ShutterMode::Open,
                                                tools::ShutterMode::Closed};

// These overloads let the Shows template pick the right INDI call from the vector's type. The null
// format means that no message text goes out with the values.
void Send(INumberVectorProperty& p) { IDSetNumber(&p, nullptr); }
void Send(ISwitchVectorProperty& p) { IDSetSwitch(&p, nullptr); }
void Send(ITextVectorProperty& p) { IDSetText(&p, nullptr); }

// Sets a property's state and tells the clients.
template <class Vector>
std::function<void(IPState)> Shows(Vector& p) {
  // The closure holds a reference and may run long after this returns, once the camera has
  // answered, so the property must outlive it. The members of the driver that are passed here do.
  return [&p](IPState state) {
    p.s = state;
    Send(p);
  };
}

// The same for a property of the base class, which it keeps to itself.
std::function<void(IPState)> Shows(INDI::PropertyNumber p) {
  // Captured by copy, because the copy is a handle to the same property. The lambda has to be
  // mutable, as setState and apply are called on its own captured handle.
  return [p](IPState state) mutable {
    p.setState(state);
    p.apply();
  };
}

// The camera's temperature state as a property state: stable is Ok, on its way is Busy, the
// cooler off is Idle, and anything else (a drift, a fault) is Alert.
IPState TemperatureState(int32_t code) {
  switch (code) {
    case ReturnCode::TemperatureStabilized: return IPS_OK;
    case ReturnCode::TemperatureNotStabilized:
    case ReturnCode::TemperatureNotReached: return IPS_BUSY;
    case ReturnCode::CoolerOff: return IPS_IDLE;
    default: return IPS_ALERT;
  }
}

// What puts a property's values back as they are now.
std::function<void()> Restores(INumberVectorProperty& p) {
  // Call this before the new values are written, or it keeps the new ones. The closure only
  // restores values: it neither changes the state nor tells the clients, which is left to the
  // Shows call that follows it.
  std::vector<double> old;
  for (int i = 0; i < p.nnp; ++i) old.push_back(p.np[i].value);
  return [&p, old] {
    for (int i = 0; i < p.nnp; ++i) p.np[i].value = old[static_cast<std::size_t>(i)];
  };
}

std::function<void()> Restores(ISwitchVectorProperty& p) {
  std::vector<ISState> old;
  for (int i = 0; i < p.nsp; ++i) old.push_back(p.sp[i].s);
  return [&p, old] {
    for (int i = 0; i < p.nsp; ++i) p.sp[i].s = old[static_cast<std::size_t>(i)];
  };
}

std::function<void()> Restores(ITextVectorProperty& p) {
  std::vector<std::string> old;
  // A text element may hold a null pointer, from which a std::string cannot be built, so null is
  // kept as an empty string.
  for (int i = 0; i < p.ntp; ++i) old.push_back(p.tp[i].text ? p.tp[i].text : "");
  return [&p, old] {
    // IUSaveText makes its own copy, so the property does not depend on the strings kept in this
    // closure.
    for (int i = 0; i < p.ntp; ++i) IUSaveText(&p.tp[i], old[static_cast<std::size_t>(i)].c_str());
  };
}

// Rounds to the nearest whole number, halves away from zero: 2.5 gives 3 and -0.5 gives -1. A
// plain cast would turn a client's 2.9999 into 2.
int32_t Int(double v) { return static_cast<int32_t>(std::lround(v)); }

// IUFindOnSwitchIndex gives -1 when no switch is on. That becomes 0 here, so the result can index
// the mode tables and the speed lists without a further check.
int OnIndex(const ISwitchVectorProperty& p) { return std::max(0, IUFindOnSwitchIndex(&p)); }

// Strips spaces and tabs at both ends and keeps those inside; null or blank text gives an empty
// string. For "  a b " the first kept position is 2 and the last is 4, so 3 characters remain: "a
// b".
std::string Trimmed(const char* text) {
  const std::string s = text ? text : "";
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// A null name matches nothing, which matters because strcmp must not be given null. The wanted
// name is not checked and has to be a real string.
bool Named(const char* name, const char* wanted) { return name != nullptr && std::strcmp(name, wanted) == 0; }

tools::FrameType FrameTypeOf(INDI::CCDChip::CCD_FRAME type) {
  switch (type) {
    case INDI::CCDChip::LIGHT_FRAME: return tools::FrameType::Light;
    case INDI::CCDChip::BIAS_FRAME: return tools::FrameType::Bias;
    case INDI::CCDChip::DARK_FRAME: return tools::FrameType::Dark;
    case INDI::CCDChip::FLAT_FRAME: return tools::FrameType::Flat;
  }
  // Reached only for a value outside the four enumerators, which is then treated as a light frame.
  return tools::FrameType::Light;
}

}  // namespace

CcdLinkCcd::CcdLinkCcd() {
  setVersion(CCDLINK_INDI_VERSION_MAJOR, CCDLINK_INDI_VERSION_MINOR);
  uploadRoot_ = UploadRoot();
  CameraWorker::Events events;
  events.lost = [this](const std::string& text, int attempt) { LinkLost(text, attempt); };
  events.recovered = [this](const CameraFacts& facts) { LinkBack(facts); };
  // The worker hands its closures over through this function, which queues them on loop_. The
  // lambdas given to it capture this, so the worker must not call them once the driver is gone.
  worker_ = std::make_unique<CameraWorker>([this](std::function<void()> fn) { loop_.Post(std::move(fn)); },
                                           std::move(events), kRetry);
}

CcdLinkCcd::~CcdLinkCcd() = default;

const char* CcdLinkCcd::getDefaultName() { return "CcdLink CCD"; }

bool CcdLinkCcd::initProperties() {
  // The base class goes first: it sets up its own properties, among them UploadSettingsT, whose
  // folder is replaced at the end of this method.
  INDI::CCD::initProperties();
  SetCCDCapability(CCD_CAN_ABORT | CCD_CAN_BIN | CCD_CAN_SUBFRAME | CCD_HAS_COOLER | CCD_HAS_SHUTTER);
  // One grey value of 32 bits per pixel, as the camera's data come.
  addCaptureFormat({"INDI_MONO", "Mono", 32, true});
  const char* dev = getDeviceName();

  IUFillText(&AddressT[0], "ADDRESS", "Server", "127.0.0.1");
  // The port is an element of a text vector, so INDI applies no range to it. Connect parses it and
  // insists on 1 to 65535.
  IUFillText(&AddressT[1], "PORT", "Port", std::to_string(tools::kDefaultPort).c_str());
  IUFillTextVector(&AddressTP, AddressT, 2, dev, "DEVICE_ADDRESS", "Camera server", CONNECTION_TAB, IP_RW, 60, IPS_IDLE);

  IUFillSwitch(&CoolerS[0], "COOLER_ON", "On", ISS_OFF);
  IUFillSwitch(&CoolerS[1], "COOLER_OFF", "Off", ISS_ON);
  IUFillSwitchVector(&CoolerSP, CoolerS, 2, dev, "CCD_COOLER", "Cooler", MAIN_CONTROL_TAB, IP_RW, ISR_1OFMANY, 60,
                     IPS_IDLE);
  IUFillNumber(&SetPointN[0], "SET_POINT", "Set point (C)", "%.0f", -300, 100, 1, 0);
  // Read-only for clients: the set point is asked for through CCD_TEMPERATURE, and SetTemperature
  // writes it here once the camera has accepted it.
  IUFillNumberVector(&SetPointNP, SetPointN, 1, dev, "CCDLINK_SET_POINT", "Set point", MAIN_CONTROL_TAB, IP_RO, 60,
                     IPS_IDLE);
  IUFillNumber(&PixelSizeN[0], "X", "Pixel width (um)", "%.2f", 0, 1000, 0.01, 0);
  IUFillNumber(&PixelSizeN[1], "Y", "Pixel height (um)", "%.2f", 0, 1000, 0.01, 0);
  IUFillNumberVector(&PixelSizeNP, PixelSizeN, 2, dev, "CCDLINK_PIXEL_SIZE", "Pixel size", IMAGE_INFO_TAB, IP_RW, 60,
                     IPS_IDLE);

  // The order of these five must match kReadModes, because the index of the switch that is on
  // selects the mode there: IMAGE is index 4 in both.
  IUFillSwitch(&ReadModeS[0], "FVB", "Full vertical binning", ISS_OFF);
  IUFillSwitch(&ReadModeS[1], "SINGLE_TRACK", "Single track", ISS_OFF);
  IUFillSwitch(&ReadModeS[2], "MULTI_TRACK", "Multi-track", ISS_OFF);
  IUFillSwitch(&ReadModeS[3], "RANDOM_TRACK", "Random tracks", ISS_OFF);
  IUFillSwitch(&ReadModeS[4], "IMAGE", "Image", ISS_ON);
  IUFillSwitchVector(&ReadModeSP, ReadModeS, 5, dev, "CCDLINK_READ_MODE", "Read mode", kReadoutTab, IP_RW, ISR_1OFMANY,
                     60, IPS_IDLE);
  // The limit of 1e6 rows only holds until a camera is known. ApplyFacts then lowers the limits of
  // the track properties to the detector's height.
  IUFillNumber(&SingleTrackN[0], "CENTER", "Centre row", "%.0f", 1, 1e6, 1, 1);
  IUFillNumber(&SingleTrackN[1], "HEIGHT", "Rows", "%.0f", 1, 1e6, 1, 1);
  IUFillNumberVector(&SingleTrackNP, SingleTrackN, 2, dev, "CCDLINK_SINGLE_TRACK", "Single track", kReadoutTab, IP_RW,
                     60, IPS_IDLE);
  IUFillNumber(&MultiTrackN[0], "TRACKS", "Tracks", "%.0f", 1, 1e6, 1, 2);
  IUFillNumber(&MultiTrackN[1], "HEIGHT", "Rows per track", "%.0f", 1, 1e6, 1, 1);
  IUFillNumber(&MultiTrackN[2], "OFFSET", "Offset (rows)", "%.0f", -1e6, 1e6, 1, 0);
  IUFillNumberVector(&MultiTrackNP, MultiTrackN, 3, dev, "CCDLINK_MULTI_TRACK", "Multi-track", kReadoutTab, IP_RW, 60,
                     IPS_IDLE);
  IUFillText(&RandomTracksT[0], "ROWS", "Rows of each track", "1-20");
  IUFillTextVector(&RandomTracksTP, RandomTracksT, 1, dev, "CCDLINK_RANDOM_TRACKS", "Random tracks", kReadoutTab, IP_RW,
                   60, IPS_IDLE);
  IUFillNumber(&AccumulationsN[0], "COUNT", "Exposures summed", "%.0f", 1, 1e6, 1, 1);
  IUFillNumberVector(&AccumulationsNP, AccumulationsN, 1, dev, "CCDLINK_ACCUMULATIONS", "Accumulations", kReadoutTab,
                     IP_RW, 60, IPS_IDLE);
  // In the order of kShutterModes, which is indexed with the switch that is on.
  IUFillSwitch(&ShutterS[0], "AUTO", "Auto", ISS_ON);
  IUFillSwitch(&ShutterS[1], "OPEN", "Open", ISS_OFF);
  IUFillSwitch(&ShutterS[2], "CLOSED", "Closed", ISS_OFF);
  IUFillSwitchVector(&ShutterSP, ShutterS, 3, dev, "CCDLINK_SHUTTER", "Shutter", kReadoutTab, IP_RW, ISR_1OFMANY, 60,
                     IPS_IDLE);
  IUFillSwitch(&ShutterTtlS[0], "HIGH", "Opens on high", ISS_ON);
  IUFillSwitch(&ShutterTtlS[1], "LOW", "Opens on low", ISS_OFF);
  IUFillSwitchVector(&ShutterTtlSP, ShutterTtlS, 2, dev, "CCDLINK_SHUTTER_TTL", "Shutter signal", kReadoutTab, IP_RW,
                     ISR_1OFMANY, 60, IPS_IDLE);
  IUFillNumber(&ShutterTimesN[0], "OPENING", "Opening (ms)", "%.0f", 0, 1e6, 1, 0);
  IUFillNumber(&ShutterTimesN[1], "CLOSING", "Closing (ms)", "%.0f", 0, 1e6, 1, 0);
  IUFillNumberVector(&ShutterTimesNP, ShutterTimesN, 2, dev, "CCDLINK_SHUTTER_TIMES", "Shutter timings", kReadoutTab,
                     IP_RW, 60, IPS_IDLE);
  // The position is itself the value passed to SetTriggerMode, 0 for internal and 1 for external,
  // so these two must not change places.
  IUFillSwitch(&TriggerS[0], "INTERNAL", "Internal", ISS_ON);
  IUFillSwitch(&TriggerS[1], "EXTERNAL", "External", ISS_OFF);
  IUFillSwitchVector(&TriggerSP, TriggerS, 2, dev, "CCDLINK_TRIGGER", "Trigger", kReadoutTab, IP_RW, ISR_1OFMANY, 60,
                     IPS_IDLE);
  // With no camera yet the speed lists are empty, which gives each speed property a single switch
  // "speed 0". The vectors are thus valid to read or save before the first connection.
  BuildSpeeds(CameraFacts{});

  // Local uploads go into the folder that this computer's user allows: by default its top.
  IUSaveText(&UploadSettingsT[UPLOAD_DIR], uploadRoot_.c_str());

  addDebugControl();
  addConfigurationControl();
  addPollPeriodControl();
  return true;
}

void CcdLinkCcd::ISGetProperties(const char* dev) {
  INDI::CCD::ISGetProperties(dev);
  // Defined once: the base class defines it again to every client that asks.
  if (!addressDefined_) {
    defineProperty(&AddressTP);
    // Only the address is loaded at this point, since it is needed in order to connect. The other
    // settings are loaded in updateProperties, once there is a camera to send them to.
    loadConfig(true, AddressTP.name);
    addressDefined_ = true;
  }
}

bool CcdLinkCcd::updateProperties() {
  // Must come before the deletions below, because it is the base class that defines those
  // properties on a connection.
  INDI::CCD::updateProperties();
  if (isConnected()) {
    // The image always goes out as FITS, uncompressed and with the header that the command
    // line writes; the camera tells the temperature's state itself. What these would change
    // is not done here.
    for (const char* name : {"CCD_COMPRESSION", "CCD_TRANSFER_FORMAT", "WCS_CONTROL", "CCD_TEMP_RAMP"}) {
      deleteProperty(name);
    }
    defineProperty(&CoolerSP);
    defineProperty(&SetPointNP);
    defineProperty(&PixelSizeNP);
    DefineReadoutProperties();
    // A timer id of 0 or more means one is already set. Without the test a second call while
    // connected would start another chain of TimerHit calls, each setting its own successor.
    // PollPeriod never gives less than 100 ms.
    if (timer_ < 0) timer_ = SetTimer(PollPeriod());
    // The settings kept from an earlier session, each sent to the camera as it is loaded.
    loadConfig(true);
  } else {
    deleteProperty(CoolerSP.name);
    deleteProperty(SetPointNP.name);
    deleteProperty(PixelSizeNP.name);
    DeleteReadoutProperties();
  }
  return true;
}

// These lists, the names in DeleteReadoutProperties and the lists in saveConfigItems cover the
// same eleven properties. One added here needs to go into the other two as well, or it stays
// defined after a disconnection or is not saved.
void CcdLinkCcd::DefineReadoutProperties() {
  for (auto* p : {&ReadModeSP, &HSpeedSP, &VSpeedSP, &ShutterSP, &ShutterTtlSP, &TriggerSP}) defineProperty(p);
  for (auto* p : {&SingleTrackNP, &MultiTrackNP, &AccumulationsNP, &ShutterTimesNP}) defineProperty(p);
  defineProperty(&RandomTracksTP);
}

void CcdLinkCcd::DeleteReadoutProperties() {
  for (const char* name : {ReadModeSP.name, SingleTrackNP.name, MultiTrackNP.name, RandomTracksTP.name,
                           AccumulationsNP.name, HSpeedSP.name, VSpeedSP.name, ShutterSP.name, ShutterTtlSP.name,
                           ShutterTimesNP.name, TriggerSP.name}) {
    deleteProperty(name);
  }
}

// One switch per speed the camera has, labelled with the speed; the one chosen before stays
// chosen where the camera still has it.
void CcdLinkCcd::BuildSpeeds(const CameraFacts& facts) {
  // The choices are read before the switches are rebuilt, because assign below overwrites them. On
  // the first call the lists are empty and the vectors not yet filled, so 0 is used without
  // looking at them.
  const int oldH = HSpeedS.empty() ? 0 : OnIndex(HSpeedSP);
  const int oldV = VSpeedS.empty() ? 0 : OnIndex(VSpeedSP);
  auto build = [this](std::vector<ISwitch>& switches, ISwitchVectorProperty& vector, const std::vector<int32_t>& speeds,
                      const char* name, const char* label, const char* element, const char* unit, int chosen) {
    // There is at least one switch, even for an empty speed list. The assignment may move the
    // storage, so the vector property is filled again with the new data pointer further down; a
    // property that clients already see has to be deleted first, as ApplyFacts does.
    switches.assign(std::max<std::size_t>(speeds.size(), 1), ISwitch{});
    for (std::size_t i = 0; i < switches.size(); ++i) {
      const std::string id = element + std::to_string(i);
      const std::string text = i < speeds.size() ? std::to_string(speeds[i]) + unit : "speed 0";
      IUFillSwitch(&switches[i], id.c_str(), text.c_str(), ISS_OFF);
    }
    // A choice the camera no longer has falls back to the first speed: with index 3 chosen before
    // and two speeds now, switch 0 goes on. OnIndex never gives a negative index, so the cast
    // keeps its value.
    switches[static_cast<std::size_t>(chosen) < switches.size() ? static_cast<std::size_t>(chosen) : 0].s = ISS_ON;
    IUFillSwitchVector(&vector, switches.data(), static_cast<int>(switches.size()), getDeviceName(), name, label,
                       kReadoutTab, IP_RW, ISR_1OFMANY, 60, IPS_IDLE);
  };
  build(HSpeedS, HSpeedSP, facts.hspeeds, "CCDLINK_HSPEED", "Readout speed", "HSPEED_", " us/pixel", oldH);
  build(VSpeedS, VSpeedSP, facts.vspeeds, "CCDLINK_VSPEED", "Row shift speed", "VSPEED_", " us/row", oldV);
}

void CcdLinkCcd::ApplyFacts(const CameraFacts& facts) {
  // Both comparisons need the old facts and so come before facts_ is replaced. After a
  // reconnection to a camera with the same size and speeds both are false, and the frame, tracks
  // and speeds that clients chose stay as they are.
  const bool newDetector = !facts_ || facts_->width != facts.width || facts_->height != facts.height;
  const bool newSpeeds = !facts_ || facts_->hspeeds != facts.hspeeds || facts_->vspeeds != facts.vspeeds;
  facts_ = facts;
  TemperatureN[0].min = facts.lowest;
  TemperatureN[0].max = facts.highest;
  // Tells the clients about new temperature limits. During Connect the device does not count as
  // connected yet, and the limits go out when the property is defined.
  if (isConnected()) IUUpdateMinMax(&TemperatureNP);
  if (newDetector) {
    // The whole detector (a frame kept in the configuration comes back when it loads), and
    // the command line's defaults of the tracks: the middle rows.
    SetCCDParams(facts.width, facts.height, 32, PixelSizeN[0].value, PixelSizeN[1].value);
    // Binning is offered up to 64, or up to the detector's size where that is smaller: a detector
    // 1 row high gets a vertical maximum of 1. The final false keeps the new limits from being
    // sent at once.
    PrimaryCCD.setMinMaxStep("CCD_BINNING", "HOR_BIN", 1, std::min(facts.width, 64), 1, false);
    PrimaryCCD.setMinMaxStep("CCD_BINNING", "VER_BIN", 1, std::min(facts.height, 64), 1, false);
    PrimaryCCD.setMinMaxStep("CCD_EXPOSURE", "CCD_EXPOSURE_VALUE", 0, 1e6, 0.001, false);
    // For 256 rows the single track gets centre 129 and 20 rows, each multi-track 20 rows, and the
    // random track "119-138". For a single row the bounds with max and min bring these to 1, 1, 1
    // and "1-1", so no default leaves the detector.
    const int32_t h = facts.height;
    SingleTrackN[0].value = h / 2 + 1;
    SingleTrackN[1].value = std::max(1, std::min(h / 2, 20));
    MultiTrackN[1].value = std::max(1, std::min(h / 4, 20));
    const int32_t first = std::max(1, h / 2 - 9);
    IUSaveText(&RandomTracksT[0], (std::to_string(first) + "-" + std::to_string(std::min(h, first + 19))).c_str());
    for (INumber* n : {&SingleTrackN[0], &SingleTrackN[1], &MultiTrackN[0], &MultiTrackN[1]}) n->max = h;
    MultiTrackN[2].min = -h;
    MultiTrackN[2].max = h;
  }
  if (newSpeeds) {
    const bool defined = isConnected();
    // The old vectors must be withdrawn before BuildSpeeds, since it replaces their switches and
    // may change how many there are. Clients then receive them as newly defined properties.
    if (defined) {
      deleteProperty(HSpeedSP.name);
      deleteProperty(VSpeedSP.name);
    }
    BuildSpeeds(facts);
    if (defined) {
      defineProperty(&HSpeedSP);
      defineProperty(&VSpeedSP);
    }
  }
}

std::string CcdLinkCcd::ServerName() const { return Trimmed(AddressT[0].text) + ":" + Trimmed(AddressT[1].text); }

// The base class shortens the current polling period for a short exposure, down to nothing for
// a bias; the camera's state is read at the period that POLLING_PERIOD gives all the same: the
// recipe times the exposure itself.
uint32_t CcdLinkCcd::PollPeriod() const { return std::max<uint32_t>(100, getPollingPeriod()); }

// ---- The connection ----

bool CcdLinkCcd::Connect() {
  tools::Endpoint endpoint;
  endpoint.host = Trimmed(AddressT[0].text);
  try {
    // The range check makes the cast to 16 bits exact. A bad port, like an empty host below,
    // returns before the worker has been asked for anything, so there is nothing to undo.
    endpoint.port = static_cast<uint16_t>(tools::ParseInteger(Trimmed(AddressT[1].text), 1, 65535, "the port"));
  } catch (const tools::UsageError& e) {
    LOGF_ERROR("DEVICE_ADDRESS: %s", e.what());
    return false;
  }
  if (endpoint.host.empty()) {
    LOG_ERROR("DEVICE_ADDRESS: no camera server is named");
    return false;
  }
  try {
    const CameraFacts facts = worker_->Connect(endpoint);
    // The facts are applied before this method reports success, so limits, frame and speed lists
    // already fit the camera when updateProperties defines the properties and loads the saved
    // settings.
    ApplyFacts(facts);
    linkUp_ = true;
    LOGF_INFO("Connected to the camera server at %s: a %d x %d detector, set points from %d to %d C.",
              ServerName().c_str(), facts.width, facts.height, facts.lowest, facts.highest);
    return true;
  } catch (const LinkError& e) {
    LOGF_ERROR("The camera server at %s does not answer: %s", ServerName().c_str(), tools::FormatError(e).c_str());
  } catch (const std::exception& e) {
    LOGF_ERROR("%s", e.what());
  }
  // Reached only after an exception. This also covers one thrown after the worker had connected,
  // so a failed Connect does not leave a link behind.
  worker_->Disconnect();
  return false;
}

bool CcdLinkCcd::Disconnect() {
  worker_->Disconnect();
  linkUp_ = false;
  // An exposure still under way is closed here, so that InExposure does not block the first
  // exposure of the next connection and clients see that this one failed.
  if (InExposure) {
    EndExposure();
    PrimaryCCD.setExposureFailed();
  }
  if (timer_ >= 0) RemoveTimer(timer_);
  timer_ = -1;
  // Forgetting the last code makes the first reading after the next connection appear in the log
  // even if the state is the same as before.
  temperatureCode_.reset();
  LOGF_INFO("Disconnected from the camera server at %s.", ServerName().c_str());
  return true;
}

void CcdLinkCcd::LinkLost(const std::string& text, int attempt) {
  const std::string where = ServerName();
  // Attempt 0 reports the loss itself, later numbers the failed tries to get back. The device
  // stays connected in INDI's sense, with its properties defined and the connection on Alert.
  // Clearing linkUp_ is what stops polling and makes SetTemperature and StartExposure refuse.
  if (attempt == 0) {
    linkUp_ = false;
    setConnected(true, IPS_ALERT);
    LOGF_ERROR("Lost the camera server at %s: %s. Trying again every %d s.", where.c_str(), text.c_str(),
               static_cast<int>(kRetry.count()));
    return;
  }
  // Told at first, then about once a minute.
  if (attempt <= 3 || attempt % 30 == 0) {
    LOGF_WARN("Still no camera server at %s (attempt %d): %s", where.c_str(), attempt, text.c_str());
  }
}

void CcdLinkCcd::LinkBack(const CameraFacts& facts) {
  linkUp_ = true;
  ApplyFacts(facts);
  setConnected(true, IPS_OK);
  LOGF_INFO("The camera server at %s is back.", ServerName().c_str());
  // A camera server started again has the cooler as its own options say: as it was asked for
  // here, where it was.
  if (setPoint_) {
    // Copied into a local, so that the closure carries the value as it is now instead of reading
    // the member when the worker runs it.
    const int32_t target = *setPoint_;
    worker_->Call([target](CcdLink& link) { link.SetTemperature(target); }, nullptr, [this](const std::string& e) {
      LOGF_ERROR("CCD_TEMPERATURE: the set point could not be given again: %s", e.c_str());
    });
  }
  if (coolerWanted_) {
    // Sent separately from the set point, because the cooler may have been switched off after a
    // set point was given, or switched on without one. With coolerWanted_ empty the camera's own
    // cooler state is left alone.
    const bool on = *coolerWanted_;
    worker_->Call(
        [on](CcdLink& link) {
          if (on) {
            link.CoolerOn();
          } else {
            link.CoolerOFF();
          }
        },
        nullptr,
        [this](const std::string& e) { LOGF_ERROR("CCD_COOLER: the cooler could not be set again: %s", e.c_str()); });
  }
}

void CcdLinkCcd::TimerHit() {
  // An INDI timer fires once, so its id is spent by now. Clearing it first means that the early
  // return below leaves room for updateProperties to start a new one.
  timer_ = -1;
  if (!isConnected()) return;
  // While the link is down only the poll is left out. The timer is still set again, so readings
  // resume by themselves once LinkBack has set linkUp_.
  if (linkUp_) worker_->Poll([this](const CameraReading& r) { ShowReading(r); });
  timer_ = SetTimer(PollPeriod());
}

void CcdLinkCcd::ShowReading(const CameraReading& r) {
  const int32_t code = r.temperature.code;
  // A reading may come without a number; the last temperature then stays on show while the state
  // still follows the new code.
  if (r.temperature.value) TemperatureN[0].value = *r.temperature.value;
  TemperatureNP.s = TemperatureState(code);
  IDSetNumber(&TemperatureNP, nullptr);
  // Logs changes of state only. An empty temperatureCode_ differs from every code, so the first
  // reading is logged too.
  if (temperatureCode_ != code) {
    const std::string value = r.temperature.value ? " (" + std::to_string(*r.temperature.value) + " C)" : "";
    LOGF_INFO("Temperature: %s%s", tools::CodeText(code).c_str(), value.c_str());
    temperatureCode_ = code;
  }
  // The cooler as the camera has it, unless a change of it is on its way.
  const bool on = code != ReturnCode::CoolerOff;
  // The switch is sent only when it differs from the camera. While a client's change is Busy, a
  // reading taken before it would otherwise flip the switch back. coolerWanted_ is not touched
  // here: it holds what was asked for, not what is observed.
  if (CoolerSP.s != IPS_BUSY && (CoolerS[0].s == ISS_ON) != on) {
    CoolerS[0].s = on ? ISS_ON : ISS_OFF;
    CoolerS[1].s = on ? ISS_OFF : ISS_ON;
    CoolerSP.s = IPS_OK;
    IDSetSwitch(&CoolerSP, nullptr);
  }
}

// ---- Settings: each goes to the camera as it is made, and the camera says if it takes it ----

void CcdLinkCcd::Apply(const Show& show, const std::string& what, std::function<void(CcdLink&)> call,
                       std::function<void()> undo) {
  // Busy goes out at once, together with the new values already in the property. The worker later
  // calls one of the two callbacks: success shows Ok, failure reports the error.
  show(IPS_BUSY);
  worker_->Call(std::move(call), [show] { show(IPS_OK); },
                [this, show, what, undo](const std::string& error) {
                  // The old values must be back before Alert is shown, because showing the state
                  // also sends the values. The undo may be empty for a caller with nothing to
                  // restore.
                  if (undo) undo();
                  show(IPS_ALERT);
                  LOGF_ERROR("%s: %s", what.c_str(), error.c_str());
                });
}

// Follows the base class's convention: -1 is a failure and 0 means that the change is under way.
// The camera's refusal comes later, through the failure callback, and cannot change the returned
// value.
int CcdLinkCcd::SetTemperature(double temperature) {
  if (!linkUp_) {
    LOG_ERROR("CCD_TEMPERATURE: the camera server is not connected.");
    return -1;
  }
  // The camera takes whole degrees, so -20.4 becomes -20. The rounded value is also the one
  // remembered and shown as the set point.
  const int32_t target = Int(temperature);
  // The reading goes on showing the sensor's temperature, its state the camera's.
  worker_->Call(
      [target](CcdLink& link) {
        // Both calls share one closure to fix their order: the target is given before cooling
        // starts, and if the first call throws, the cooler is not switched on.
        link.SetTemperature(target);
        link.CoolerOn();
      },
      [this, target] {
        // Noted only after the camera has accepted them. From here on LinkBack gives both again
        // after a lost link, and SettingsFor passes the set point on with each exposure while
        // cooling is wanted.
        setPoint_ = target;
        coolerWanted_ = true;
        SetPointN[0].value = target;
        Shows(SetPointNP)(IPS_OK);
      },
      [this, target](const std::string& error) {
        Shows(TemperatureNP)(IPS_ALERT);
        LOGF_ERROR("CCD_TEMPERATURE: the camera refused the set point %d C: %s", target, error.c_str());
      });
  return 0;
}

// SetShutter takes signal, mode and both times in one call, so a change to any of the three
// shutter properties sends all of them. The show and undo arguments belong to the property that
// was changed; the other two keep their state.
void CcdLinkCcd::SendShutter(const Show& show, std::function<void()> undo) {
  const int32_t ttl = ShutterTtlS[0].s == ISS_ON ? 1 : 0;
  const auto mode = static_cast<int32_t>(kShutterModes[OnIndex(ShutterSP)]);
  const int32_t opening = Int(ShutterTimesN[0].value), closing = Int(ShutterTimesN[1].value);
  char what[160];
  std::snprintf(what, sizeof what, "the camera refused SetShutter(%d, %d, %d, %d)", ttl, mode, closing, opening);
  // Closing is passed before opening, the reverse of the order in CCDLINK_SHUTTER_TIMES. Swapping
  // them would not fail to compile, as both are plain integers.
  Apply(show, what, [=](CcdLink& link) { link.SetShutter(ttl, mode, closing, opening); }, std::move(undo));
}

void CcdLinkCcd::SendArea(const Show& show, const char* property, std::function<void()> undo) {
  tools::AcquireSettings s;
  s.mode = tools::ReadMode::Image;
  s.hbin = PrimaryCCD.getBinX();
  s.vbin = PrimaryCCD.getBinY();
  const int x = PrimaryCCD.getSubX(), y = PrimaryCCD.getSubY();
  // INDI counts pixels from 0 and gives a size; the camera counts from 1 and wants both ends
  // included. An x of 10 with a width of 100 becomes columns 11 to 110.
  s.region = tools::Region{{x + 1, x + PrimaryCCD.getSubW()}, {y + 1, y + PrimaryCCD.getSubH()}};
  const auto [columns, rows] = tools::DataShape(s, facts_ ? facts_->width : 0, facts_ ? facts_->height : 0);
  if (columns < 1 || rows < 1) {
    // Called without a test, so unlike in Apply the undo must not be empty here. The callers
    // always pass one.
    undo();
    show(IPS_ALERT);
    LOGF_ERROR("%s: a binning of %d x %d leaves no pixels in the frame %s", property, s.hbin, s.vbin,
               tools::RegionText(*s.region).c_str());
    return;
  }
  // As the acquisition will read it: whole bins from the frame's first pixel.
  const int32_t hstart = x + 1, hend = x + columns * s.hbin, vstart = y + 1, vend = y + rows * s.vbin;
  const int32_t hbin = s.hbin, vbin = s.vbin;
  char what[200];
  std::snprintf(what, sizeof what, "%s: the camera refused SetImage(%d, %d, %d, %d, %d, %d)", property, hbin, vbin,
                hstart, hend, vstart, vend);
  Apply(show, what, [=](CcdLink& link) { link.SetImage(hbin, vbin, hstart, hend, vstart, vend); }, std::move(undo));
}

bool CcdLinkCcd::UpdateCCDFrame(int x, int y, int w, int h) {
  // The old frame is read before setFrame overwrites it, for the undo that runs if the binning
  // leaves no pixels or the camera refuses the area.
  const int oldX = PrimaryCCD.getSubX(), oldY = PrimaryCCD.getSubY(), oldW = PrimaryCCD.getSubW(),
            oldH = PrimaryCCD.getSubH();
  PrimaryCCD.setFrame(x, y, w, h);
  if (!facts_) return true;  // checked once connected
  SendArea(Shows(getNumber("CCD_FRAME")), "CCD_FRAME",
           [this, oldX, oldY, oldW, oldH] { PrimaryCCD.setFrame(oldX, oldY, oldW, oldH); });
  // True only means that the change was taken up. A refusal comes back later as Alert on
  // CCD_FRAME, with the old frame restored.
  return true;
}

bool CcdLinkCcd::UpdateCCDBin(int hor, int ver) {
  const int oldH = PrimaryCCD.getBinX(), oldV = PrimaryCCD.getBinY();
  // The chip stores bins as 8-bit numbers. NewArea lets only 1 to 255 through, so its values
  // survive the cast.
  PrimaryCCD.setBin(static_cast<uint8_t>(hor), static_cast<uint8_t>(ver));
  if (!facts_) return true;
  SendArea(Shows(getNumber("CCD_BINNING")), "CCD_BINNING", [this, oldH, oldV] {
    PrimaryCCD.setBin(static_cast<uint8_t>(oldH), static_cast<uint8_t>(oldV));
  });
  return true;
}

bool CcdLinkCcd::NewArea(const char* name, double values[], char* names[], int n) {
  const bool frame = Named(name, "CCD_FRAME");
  INDI::PropertyNumber property = getNumber(name);
  // Starts from the current area, so a client may send just some elements: WIDTH alone changes the
  // width and keeps X, Y and HEIGHT.
  int x = PrimaryCCD.getSubX(), y = PrimaryCCD.getSubY(), w = PrimaryCCD.getSubW(), h = PrimaryCCD.getSubH();
  int hbin = PrimaryCCD.getBinX(), vbin = PrimaryCCD.getBinY();
  for (int i = 0; i < n; ++i) {
    const int v = Int(values[i]);
    for (auto [element, target] : {std::pair{"X", &x}, {"Y", &y}, {"WIDTH", &w}, {"HEIGHT", &h}, {"HOR_BIN", &hbin},
                                   {"VER_BIN", &vbin}}) {
      if (Named(names[i], element)) *target = v;
    }
  }
  // The upper limit of 255 comes from the 8-bit bins of UpdateCCDBin, where 256 would wrap to 0.
  // Nothing has been stored yet at this point, so a refusal needs no undo.
  if (x < 0 || y < 0 || w < 1 || h < 1 || hbin < 1 || vbin < 1 || hbin > 255 || vbin > 255) {
    Shows(property)(IPS_ALERT);
    LOGF_ERROR("%s: no frame (%d, %d) of %d x %d in bins of %d x %d", name, x, y, w, h, hbin, vbin);
    return true;
  }
  // Busy until the camera has taken the area that the new values give: the new values go
  // out Busy.
  property.setState(IPS_BUSY);
  if (frame) {
    UpdateCCDFrame(x, y, w, h);
  } else {
    UpdateCCDBin(hbin, vbin);
  }
  return true;
}

bool CcdLinkCcd::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
  if (!Named(dev, getDeviceName())) return INDI::CCD::ISNewNumber(dev, name, values, names, n);
  // Taken before the base class sees them, so that their state can stay Busy until the camera has
  // answered. Without a connection the base class handles them itself.
  if (isConnected() && (Named(name, "CCD_FRAME") || Named(name, "CCD_BINNING"))) return NewArea(name, values, names, n);
  INumberVectorProperty* mine = nullptr;
  for (auto* p : {&SingleTrackNP, &MultiTrackNP, &AccumulationsNP, &ShutterTimesNP, &PixelSizeNP}) {
    if (Named(name, p->name)) mine = p;
  }
  if (mine == nullptr) return INDI::CCD::ISNewNumber(dev, name, values, names, n);
  // Taken before IUUpdateNumber writes the new values, and passed on to whichever branch below
  // sends them.
  auto undo = Restores(*mine);
  // Fails for an unknown element or a value outside its minimum and maximum. This is where the
  // limits that ApplyFacts took from the detector take effect.
  if (IUUpdateNumber(mine, values, names, n) != 0) {
    Shows(*mine)(IPS_ALERT);
    return true;
  }
  char what[160];
  if (mine == &SingleTrackNP) {
    const int32_t centre = Int(SingleTrackN[0].value), height = Int(SingleTrackN[1].value);
    std::snprintf(what, sizeof what, "%s: the camera refused SetSingleTrack(%d, %d)", name, centre, height);
    Apply(Shows(SingleTrackNP), what, [=](CcdLink& link) { link.SetSingleTrack(centre, height); }, undo);
  } else if (mine == &MultiTrackNP) {
    const int32_t tracks = Int(MultiTrackN[0].value), height = Int(MultiTrackN[1].value),
                  offset = Int(MultiTrackN[2].value);
    std::snprintf(what, sizeof what, "%s: the camera refused SetMultiTrack(%d, %d, %d)", name, tracks, height, offset);
    Apply(Shows(MultiTrackNP), what,
          [=](CcdLink& link) {
            // The captured values are const inside this lambda, so the call gets local variables
            // instead. What it may leave in them is not used.
            int32_t number = tracks, rows = height, shift = offset, bottom = 0, gap = 0;
            link.SetMultiTrack(number, rows, shift, bottom, gap);
          },
          undo);
  } else if (mine == &AccumulationsNP) {
    const int32_t count = Int(AccumulationsN[0].value);
    std::snprintf(what, sizeof what, "%s: the camera refused SetNumberAccumulations(%d)", name, count);
    Apply(Shows(AccumulationsNP), what, [=](CcdLink& link) { link.SetNumberAccumulations(count); }, undo);
  } else if (mine == &ShutterTimesNP) {
    SendShutter(Shows(ShutterTimesNP), undo);
  } else {
    // The pixel size is not a camera setting, so nothing goes to the worker and Ok is shown at
    // once. ApplyFacts passes the same values on when a new detector is set up.
    PrimaryCCD.setPixelSize(PixelSizeN[0].value, PixelSizeN[1].value);
    Shows(PixelSizeNP)(IPS_OK);
  }
  return true;
}

bool CcdLinkCcd::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
  if (!Named(dev, getDeviceName())) return INDI::CCD::ISNewSwitch(dev, name, states, names, n);
  if (Named(name, "CONNECTION")) {
    const bool handled = INDI::CCD::ISNewSwitch(dev, name, states, names, n);
    // Connected but without its camera server: still so, and still trying.
    if (isConnected() && !linkUp_) setConnected(true, IPS_ALERT);
    return handled;
  }
  ISwitchVectorProperty* mine = nullptr;
  for (auto* p : {&CoolerSP, &ReadModeSP, &HSpeedSP, &VSpeedSP, &ShutterSP, &ShutterTtlSP, &TriggerSP}) {
    if (Named(name, p->name)) mine = p;
  }
  if (mine == nullptr) return INDI::CCD::ISNewSwitch(dev, name, states, names, n);
  auto undo = Restores(*mine);
  // Fails for an unknown element, and for these one-of-many vectors also when the result would not
  // have exactly one switch on.
  if (IUUpdateSwitch(mine, states, names, n) != 0) {
    Shows(*mine)(IPS_ALERT);
    return true;
  }
  // Read after the update, so it is the position of the newly chosen switch. The speed and trigger
  // branches send it as it is; the read mode goes through kReadModes.
  const int32_t index = OnIndex(*mine);
  char what[160];
  if (mine == &CoolerSP) {
    const bool on = CoolerS[0].s == ISS_ON;
    std::snprintf(what, sizeof what, "%s: the camera refused %s", name, on ? "CoolerOn" : "CoolerOFF");
    Apply(Shows(CoolerSP), what,
          [on](CcdLink& link) {
            if (on) {
              link.CoolerOn();
            } else {
              link.CoolerOFF();
            }
          },
          [this, undo] {
            // After a refusal no cooler state counts as wanted: LinkBack will not send one, and
            // SettingsFor leaves the set point out of the next exposure.
            undo();
            coolerWanted_.reset();
          });
    // Noted when the client asks, not when the camera agrees; the undo above clears it again after
    // a refusal.
    coolerWanted_ = on;
  } else if (mine == &ReadModeSP) {
    const auto mode = static_cast<int32_t>(kReadModes[index]);
    std::snprintf(what, sizeof what, "%s: the camera refused SetReadMode(%d)", name, mode);
    Apply(Shows(ReadModeSP), what, [mode](CcdLink& link) { link.SetReadMode(mode); }, undo);
  } else if (mine == &HSpeedSP) {
    std::snprintf(what, sizeof what, "%s: the camera refused SetHorizontalSpeed(%d)", name, index);
    Apply(Shows(HSpeedSP), what, [index](CcdLink& link) { link.SetHorizontalSpeed(index); }, undo);
  } else if (mine == &VSpeedSP) {
    std::snprintf(what, sizeof what, "%s: the camera refused SetVerticalSpeed(%d)", name, index);
    Apply(Shows(VSpeedSP), what, [index](CcdLink& link) { link.SetVerticalSpeed(index); }, undo);
  } else if (mine == &TriggerSP) {
    std::snprintf(what, sizeof what, "%s: the camera refused SetTriggerMode(%d)", name, index);
    Apply(Shows(TriggerSP), what, [index](CcdLink& link) { link.SetTriggerMode(index); }, undo);
  } else {
    // Serves both CCDLINK_SHUTTER and CCDLINK_SHUTTER_TTL, which is why the property comes from
    // mine and not by name.
    SendShutter(Shows(*mine), undo);
  }
  return true;
}

bool CcdLinkCcd::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
  if (!Named(dev, getDeviceName())) return INDI::CCD::ISNewText(dev, name, texts, names, n);
  if (Named(name, AddressTP.name)) {
    const std::string before = ServerName();
    IUUpdateText(&AddressTP, texts, names, n);
    // The address is accepted as typed. Its port and host are checked when Connect uses them.
    Shows(AddressTP)(IPS_OK);
    if (isConnected() && ServerName() != before) {
      LOGF_INFO("DEVICE_ADDRESS: the camera server at %s is used from the next connection on.", ServerName().c_str());
    }
    return true;
  }
  if (Named(name, RandomTracksTP.name)) {
    auto undo = Restores(RandomTracksTP);
    IUUpdateText(&RandomTracksTP, texts, names, n);
    const std::string text = Trimmed(RandomTracksT[0].text);
    std::vector<tools::PixelRange> rows;
    try {
      // The text is parsed before the worker is involved, so a badly written list is undone and
      // reported without a camera call.
      rows = tools::ParseTrackRows(text, "CCDLINK_RANDOM_TRACKS");
    } catch (const tools::UsageError& e) {
      undo();
      Shows(RandomTracksTP)(IPS_ALERT);
      LOGF_ERROR("%s", e.what());
      return true;
    }
    Apply(Shows(RandomTracksTP), std::string(name) + ": the camera refused the tracks " + text,
          [rows](CcdLink& link) {
            // The camera takes a flat list of first and last rows, with indexes from 0 to twice
            // the number of tracks less one. Tracks 1-20 and 31-50 give the list 1, 20, 31, 50
            // with indexes 0 to 3, and a track count of 2.
            BoundedArray<int32_t> list(0, static_cast<int32_t>(2 * rows.size()) - 1);
            int32_t k = 0;
            for (const auto& r : rows) {
              list[k++] = r.first;
              list[k++] = r.last;
            }
            int32_t number = static_cast<int32_t>(rows.size());
            link.SetRandomTrack(number, list);
          },
          undo);
    return true;
  }
  if (Named(name, UploadSettingsTP.name)) return NewUploadSettings(texts, names, n);
  return INDI::CCD::ISNewText(dev, name, texts, names, n);
}

// Any client may set these: the folder must lie within the one this computer's user allows,
// and the prefix must name files in it.
bool CcdLinkCcd::NewUploadSettings(char* texts[], char* names[], int n) {
  try {
    for (int i = 0; i < n; ++i) {
      // Elements are found by name, since a client may send them in any order or only one of them.
      // An exception from either check ends the loop before anything has been stored.
      if (Named(names[i], UploadSettingsT[UPLOAD_DIR].name)) CheckedUploadFolder(Trimmed(texts[i]), uploadRoot_);
      if (Named(names[i], UploadSettingsT[UPLOAD_PREFIX].name)) CheckUploadPrefix(Trimmed(texts[i]));
    }
  } catch (const UploadRefused& e) {
    Shows(UploadSettingsTP)(IPS_ALERT);
    LOGF_ERROR("UPLOAD_SETTINGS: %s", e.what());
    return true;
  }
  // Reached only when all the texts sent have passed. They are handed on as they came, with any
  // spaces around them; StartExposure trims and checks them again before saving.
  return INDI::CCD::ISNewText(getDeviceName(), UploadSettingsTP.name, texts, names, n);
}

bool CcdLinkCcd::saveConfigItems(FILE* fp) {
  // Of the driver's own properties CoolerSP and SetPointNP are not written, so loading the
  // configuration does not switch the cooler through CCD_COOLER.
  INDI::CCD::saveConfigItems(fp);
  IUSaveConfigText(fp, &AddressTP);
  IUSaveConfigNumber(fp, &PixelSizeNP);
  for (auto* p : {&ReadModeSP, &HSpeedSP, &VSpeedSP, &ShutterSP, &ShutterTtlSP, &TriggerSP}) IUSaveConfigSwitch(fp, p);
  for (auto* p : {&SingleTrackNP, &MultiTrackNP, &AccumulationsNP, &ShutterTimesNP}) IUSaveConfigNumber(fp, p);
  IUSaveConfigText(fp, &RandomTracksTP);
  return true;
}

// ---- Exposures ----

tools::AcquireSettings CcdLinkCcd::SettingsFor(double exposure) const {
  // Reads the properties afresh for each exposure, so an acquisition carries the complete setup
  // and does not rely on what was sent to the camera earlier. Only the fields that the chosen read
  // mode uses are filled in; the others keep their defaults.
  tools::AcquireSettings s;
  s.exposure = exposure;
  s.mode = kReadModes[OnIndex(ReadModeSP)];
  switch (s.mode) {
    case tools::ReadMode::Image: {
      s.hbin = PrimaryCCD.getBinX();
      s.vbin = PrimaryCCD.getBinY();
      const int x = PrimaryCCD.getSubX(), y = PrimaryCCD.getSubY();
      // The same step from 0-based to 1-based pixels as in SendArea. The two must agree, or the
      // area checked when the frame was set is not the one acquired.
      s.region = tools::Region{{x + 1, x + PrimaryCCD.getSubW()}, {y + 1, y + PrimaryCCD.getSubH()}};
      break;
    }
    case tools::ReadMode::SingleTrack:
      s.trackCenter = Int(SingleTrackN[0].value);
      s.trackHeight = Int(SingleTrackN[1].value);
      break;
    case tools::ReadMode::MultiTrack:
      s.tracks = Int(MultiTrackN[0].value);
      s.trackHeight = Int(MultiTrackN[1].value);
      s.trackOffset = Int(MultiTrackN[2].value);
      break;
    case tools::ReadMode::RandomTrack:
      // May throw UsageError, which StartExposure catches and turns into a refused exposure.
      s.trackRows = tools::ParseTrackRows(Trimmed(RandomTracksT[0].text), "CCDLINK_RANDOM_TRACKS");
      break;
    case tools::ReadMode::Fvb: break;
  }
  s.accumulations = Int(AccumulationsN[0].value);
  s.hspeed = OnIndex(HSpeedSP);
  s.vspeed = OnIndex(VSpeedSP);
  s.shutter = kShutterModes[OnIndex(ShutterSP)];
  s.shutterTtlHigh = ShutterTtlS[0].s == ISS_ON;
  s.shutterOpening = Int(ShutterTimesN[0].value);
  s.shutterClosing = Int(ShutterTimesN[1].value);
  s.trigger = TriggerS[1].s == ISS_ON ? tools::TriggerMode::External : tools::TriggerMode::Internal;
  s.frameType = FrameTypeOf(PrimaryCCD.getFrameType());
  // The set point given here, while the cooler is on: recorded in the file as the command
  // line's --set-point records it.
  if (setPoint_ && coolerWanted_.value_or(false)) s.setPoint = setPoint_;
  return s;
}

bool CcdLinkCcd::StartExposure(float duration) {
  if (!linkUp_) {
    LOG_ERROR("CCD_EXPOSURE: the camera server is not connected.");
    return false;
  }
  // Only one exposure can run at a time, because InExposure, exposureRequested_ and the chip's
  // countdown are shared by all of them.
  if (InExposure) {
    LOG_ERROR("CCD_EXPOSURE: an exposure is under way (CCD_ABORT_EXPOSURE ends it).");
    return false;
  }
  tools::AcquireSettings settings;
  try {
    settings = SettingsFor(duration);
  } catch (const tools::UsageError& e) {
    LOGF_ERROR("CCD_EXPOSURE: %s", e.what());
    return false;
  }
  const bool send = UploadS[UPLOAD_CLIENT].s == ISS_ON || UploadS[UPLOAD_BOTH].s == ISS_ON;
  const bool save = UploadS[UPLOAD_LOCAL].s == ISS_ON || UploadS[UPLOAD_BOTH].s == ISS_ON;
  std::string folder, prefix;
  if (save) {
    try {
      // Checked here as well as when the client sets it. All the checks come before the exposure
      // gets its number, so a refusal leaves no state to clean up.
      folder = CheckedUploadFolder(Trimmed(UploadSettingsT[UPLOAD_DIR].text), uploadRoot_);
      prefix = Trimmed(UploadSettingsT[UPLOAD_PREFIX].text);
      CheckUploadPrefix(prefix);
    } catch (const UploadRefused& e) {
      LOGF_ERROR("CCD_EXPOSURE: no local upload: %s", e.what());
      return false;
    }
  }

  // What was observed and by whom, unless left as the base class has them.
  auto told = [](const char* text) {
    const std::string t = Trimmed(text);
    // "Unknown" is treated as not given: it becomes an empty string, while a name such as "M 31"
    // passes unchanged.
    return t == "Unknown" ? std::string() : t;
  };
  const std::string object = told(FITSHeaderT[FITS_OBJECT].text), observer = told(FITSHeaderT[FITS_OBSERVER].text);

  // Each exposure gets its own number, which its callbacks carry by value. A late callback of an
  // earlier exposure no longer matches exposureId_ and is ignored, instead of ending the current
  // one.
  const uint64_t id = ++exposureId_;
  exposureRequested_ = duration;
  PrimaryCCD.setExposureDuration(duration);
  InExposure = true;
  CameraWorker::AcquisitionHooks hooks;
  hooks.exposing = [this, id](double elapsed) {
    // Elapsed time can run past the request: after 5.2 s of a 5 s exposure the countdown shows 0,
    // not -0.2. The test of InExposure keeps a late call from changing the countdown of an
    // exposure that has ended.
    if (id == exposureId_ && InExposure) PrimaryCCD.setExposureLeft(std::max(0.0, exposureRequested_ - elapsed));
  };
  hooks.reading = [this](const CameraReading& r) { ShowReading(r); };
  hooks.failed = [this, id](const std::string& error) { ExposureFailed(id, error); };
  hooks.aborted = [this, id] {
    if (id != exposureId_) return;
    EndExposure();
    LOG_INFO("The exposure was aborted.");
  };
  // On the worker: the FITS file in memory and, when asked for, on the disk.
  CameraWorker::Finish finish = [this, id, send, save, folder, prefix, object,
                                 observer](tools::Frame& frame) -> std::function<void()> {
    // This body works on its captured copies and the frame, not on the driver's members, because
    // the driver may be using those at the same time. Whatever concerns the driver is left to the
    // function it returns.
    frame.info.object = object;
    frame.info.observer = observer;
    // Shared ownership lets the returned closure be copied, as std::function requires, without
    // copying the image in it.
    auto result = std::make_shared<Result>();
    const tools::Cancellation never;
    result->fits = tools::FitsBytes(frame, never, result->warnings, tools::FitsOptions{.singleRowAsImage = true});
    if (save) {
      try {
        // A failed save is caught and noted, so that the image in memory survives and can still be
        // delivered.
        result->saved = SaveUpload(folder, prefix, ".fits", result->fits);
      } catch (const std::exception& e) {
        result->saveError = e.what();
      }
    }
    // The bytes are dropped only when clients did not ask for them and nothing went wrong in
    // saving. For a local-only upload that failed they are kept, and ExposureDone sends them.
    if (!send && result->saveError.empty()) result->fits.clear();
    return [this, id, result] { ExposureDone(id, result); };
  };
  worker_->Acquire(settings, std::move(finish), std::move(hooks),
                   std::chrono::milliseconds(PollPeriod()));
  return true;
}

bool CcdLinkCcd::AbortExposure() {
  // Only asks the worker to stop. InExposure is cleared later, by the aborted hook or by whichever
  // other ending arrives.
  worker_->Abort();
  return true;
}

void CcdLinkCcd::ExposureDone(uint64_t id, const std::shared_ptr<Result>& result) {
  if (id != exposureId_) return;
  // Has to come before the exposure is declared complete: the fast-exposure step at the end may
  // call StartExposure, which refuses while InExposure is set.
  EndExposure();
  for (const auto& w : result->warnings) LOGF_WARN("%s", w.c_str());
  // Empty bytes mean that the image was saved and no client asked for it.
  if (!result->fits.empty()) {
    // A file that could not be saved goes to the clients all the same, so that it is not lost.
    if (!result->saveError.empty()) LOG_WARN("The image goes to the clients instead.");
    // The BLOB element keeps only a pointer to the data, so the image moves into a member that
    // lives on after this method returns. The next image sent replaces it.
    lastImage_ = std::move(result->fits);
    INDI::PropertyBlob blob = getBLOB("CCD1");
    if (blob.isValid()) {
      blob[0].setBlob(lastImage_.data());
      blob[0].setBlobLen(static_cast<int>(lastImage_.size()));
      blob[0].setSize(static_cast<int>(lastImage_.size()));
      blob[0].setFormat(".fits");
      blob.setState(IPS_OK);
      const auto start = std::chrono::steady_clock::now();
      blob.apply();
      LOGF_DEBUG("Sent the image, %zu bytes, in %.3f s.", lastImage_.size(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  if (!result->saved.empty()) {
    IUSaveText(&FileNameT[0], result->saved.c_str());
    Shows(FileNameTP)(IPS_OK);
    LOGF_INFO("Saved %s", result->saved.c_str());
  }
  if (!result->saveError.empty()) {
    LOGF_ERROR("CCD_EXPOSURE: the image could not be saved: %s", result->saveError.c_str());
    // A failed save makes the whole exposure count as failed, even though the image may have
    // reached the clients. Returning here also keeps a fast-exposure series from going on.
    PrimaryCCD.setExposureFailed();
    return;
  }
  PrimaryCCD.setExposureComplete();
  processFastExposure(&PrimaryCCD);
}

// As the base class's own end of an exposure: its polling period back as POLLING_PERIOD says.
void CcdLinkCcd::EndExposure() {
  // Each way an exposure can finish comes through here: done, failed, aborted or disconnected. The
  // caller then reports the outcome itself.
  InExposure = false;
  setCurrentPollingPeriod(getPollingPeriod());
}

void CcdLinkCcd::ExposureFailed(uint64_t id, const std::string& error) {
  // An exposure that has been superseded must not end or fail the current one.
  if (id != exposureId_) return;
  EndExposure();
  PrimaryCCD.setExposureFailed();
  LOGF_ERROR("CCD_EXPOSURE: the exposure failed: %s", error.c_str());
}

}  // namespace ccdlink::indi
