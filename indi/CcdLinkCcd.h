#pragma once
// The INDI CCD driver of a camera behind a ccdlink-server: a client of the camera server on
// INDI's CCD base class. Every camera call runs on the camera worker's thread; the event loop
// only asks, and shows what comes back.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Acquisition.h"
#include "CameraWorker.h"
#include "LoopQueue.h"

// After the link's headers: INDI's signal processing header defines a macro Log, which is the
// name of an event of the link.
#include <libindi/indiccd.h>
#undef Log

namespace ccdlink::indi {

class CcdLinkCcd : public INDI::CCD {
 public:
  CcdLinkCcd();
  ~CcdLinkCcd() override;

  const char* getDefaultName() override;
  bool initProperties() override;
  void ISGetProperties(const char* dev) override;
  bool updateProperties() override;
  bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
  bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
  bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override;

 protected:
  /// Connects to the camera server named by DEVICE_ADDRESS and reads the detector, waiting as
  /// long as the connection's time limits say (5 s to connect, 5 s for each reply).
  bool Connect() override;
  bool Disconnect() override;
  void TimerHit() override;
  int SetTemperature(double temperature) override;
  bool StartExposure(float duration) override;
  bool AbortExposure() override;
  bool UpdateCCDFrame(int x, int y, int w, int h) override;
  bool UpdateCCDBin(int hor, int ver) override;
  bool saveConfigItems(FILE* fp) override;
  /// The camera tells the temperature's state itself; the base class's own check is not used.
  void checkTemperatureTarget() override {}

 private:
  /// What a finished exposure hands back to the event loop.
  struct Result {
    std::vector<char> fits;
    std::string saved;      ///< the local file's path
    std::string saveError;  ///< why the local file could not be saved
    std::vector<std::string> warnings;
  };
  using Show = std::function<void(IPState)>;

  void DefineReadoutProperties();
  void DeleteReadoutProperties();
  void BuildSpeeds(const CameraFacts& facts);
  void ApplyFacts(const CameraFacts& facts);
  void ShowReading(const CameraReading& reading);
  void LinkLost(const std::string& text, int attempt);
  void LinkBack(const CameraFacts& facts);
  std::string ServerName() const;
  /// Milliseconds between readings of the camera's state.
  uint32_t PollPeriod() const;

  /// Sends a setting to the camera: show gives Busy until the camera has taken it, then Ok; if
  /// the camera refuses it, undo puts the values back, show gives Alert and the log says what
  /// and the camera's error.
  void Apply(const Show& show, const std::string& what, std::function<void(CcdLink&)> call,
             std::function<void()> undo);
  void SendShutter(const Show& show, std::function<void()> undo);
  /// The image area that the frame and binning give, checked by the camera.
  void SendArea(const Show& show, const char* property, std::function<void()> undo);
  /// CCD_FRAME or CCD_BINNING, handled here so that the property is Busy until the camera has
  /// checked the area.
  bool NewArea(const char* name, double values[], char* names[], int n);
  bool NewUploadSettings(char* texts[], char* names[], int n);

  /// The acquisition the properties describe now; throws tools::UsageError for track rows
  /// that cannot be read.
  tools::AcquireSettings SettingsFor(double exposure) const;
  void ExposureDone(uint64_t id, const std::shared_ptr<Result>& result);
  void ExposureFailed(uint64_t id, const std::string& error);
  void EndExposure();

  LoopQueue loop_;
  std::unique_ptr<CameraWorker> worker_;  // after loop_: its thread ends before loop_ goes
  std::optional<CameraFacts> facts_;
  bool linkUp_ = false;
  bool addressDefined_ = false;
  int timer_ = -1;
  uint64_t exposureId_ = 0;
  double exposureRequested_ = 0;
  std::vector<char> lastImage_;  ///< the BLOB's bytes, kept while INDI may read them
  std::string uploadRoot_;
  std::optional<int32_t> setPoint_;  ///< as set through CCD_TEMPERATURE; the camera does not tell it
  std::optional<bool> coolerWanted_;
  std::optional<int32_t> temperatureCode_;  ///< the state last told in the log

  // The camera server.
  IText AddressT[2]{};
  ITextVectorProperty AddressTP{};
  // Main control.
  ISwitch CoolerS[2]{};
  ISwitchVectorProperty CoolerSP{};
  INumber SetPointN[1]{};
  INumberVectorProperty SetPointNP{};
  // Image info: the camera does not tell its pixels' size.
  INumber PixelSizeN[2]{};
  INumberVectorProperty PixelSizeNP{};
  // Readout: what the camera has beyond a CCD base class's.
  ISwitch ReadModeS[5]{};
  ISwitchVectorProperty ReadModeSP{};
  INumber SingleTrackN[2]{};
  INumberVectorProperty SingleTrackNP{};
  INumber MultiTrackN[3]{};
  INumberVectorProperty MultiTrackNP{};
  IText RandomTracksT[1]{};
  ITextVectorProperty RandomTracksTP{};
  INumber AccumulationsN[1]{};
  INumberVectorProperty AccumulationsNP{};
  std::vector<ISwitch> HSpeedS, VSpeedS;
  ISwitchVectorProperty HSpeedSP{}, VSpeedSP{};
  ISwitch ShutterS[3]{};
  ISwitchVectorProperty ShutterSP{};
  ISwitch ShutterTtlS[2]{};
  ISwitchVectorProperty ShutterTtlSP{};
  INumber ShutterTimesN[2]{};
  INumberVectorProperty ShutterTimesNP{};
  ISwitch TriggerS[2]{};
  ISwitchVectorProperty TriggerSP{};
};

}  // namespace ccdlink::indi
