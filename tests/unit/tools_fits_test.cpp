// FITS files of frames, read back with CFITSIO: dimensions, values, and the header keywords a
// reader needs to interpret them, written as the camera gave them.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "FitsWriter.h"
#include "support/FitsContent.h"
#include "support/SampleFrame.h"
#include "support/TempDir.h"

namespace ccdlink::tools {
namespace {

using test::MakeFrame;

using test::FitsContent;

FitsContent Read(const std::string& path) {
  FitsContent c = test::ReadFits(path);
  EXPECT_EQ(c.status, 0) << path;
  return c;
}

long long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class ToolsFits : public ::testing::Test {
 protected:
  std::string Write(const Frame& f, const std::string& name = "f.fits") {
    const std::string path = dir.path + "/" + name;
    WriteFits(f, path, cancel, warnings);
    return path;
  }
  test::TempDir dir{"ccdlink-fits"};
  Cancellation cancel;
  std::vector<std::string> warnings;
};

TEST_F(ToolsFits, ImageHeaderRecordsHowTheValuesWereTaken) {
  const Frame f = MakeFrame(64, 16, false);
  const auto c = Read(Write(f));
  EXPECT_EQ(c.axes, (std::vector<long>{64, 16}));
  EXPECT_EQ(c.values, std::vector<int32_t>(f.values.begin(), f.values.end()));
  const std::map<std::string, std::string> expected = {
      {"BITPIX", "32"},
      {"EXPTIME", "0.1"},
      {"EXPOSURE", "0.1"},
      {"ACCUMUL", "3"},
      {"ACCCYCLE", "0.25"},
      {"DATE-OBS", "2024-01-02T03:04:05.678"},
      {"DATE-END", "2024-01-02T03:04:06.012"},
      {"READMODE", "image"},
      {"HBIN", "2"},
      {"VBIN", "4"},
      {"CCDSUM", "2 4"},
      {"DETSEC", "[1:128,1:64]"},
      {"DETSIZE", "[1:1024,1:256]"},
      {"DETXSIZE", "1024"},
      {"DETYSIZE", "256"},
      {"SET-TEMP", "-40"},
      {"CCD-TEMP", "-40"},
      {"TEMPSTAT", "Temperature is stabilized at set point."},
      {"HSPEED", "2"},
      {"VSPEED", "8"},
      {"SHUTTER", "auto"},
      {"SHUTTTL", "high"},
      {"TRIGGER", "internal"},
      {"HWVERS", "PCB 3, flex 1"},
      {"SWVERS", "EPROM 2, COF 5, VxD 4.1, DLL 6.2"},
      {"BUNIT", "adu"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(c.keys.count(key) ? c.keys.at(key) : "(missing)", value) << key;
  EXPECT_EQ(c.keys.at("CREATOR").rfind("ccdlink ", 0), 0u) << c.keys.at("CREATOR");
  EXPECT_TRUE(c.keys.count("DATE"));
  EXPECT_TRUE(warnings.empty());
}

TEST_F(ToolsFits, FilesEndWithTheirLastBlockInEveryShape) {
  // A single row (one axis), a few rows, and more values than one slice of writing holds.
  for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{300, 1}, {1024, 1}, {1024, 3}, {1100, 1000}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const Frame f = MakeFrame(w, h, h < 5);
    const std::string path = Write(f, "s" + std::to_string(w) + "x" + std::to_string(h) + ".fits");
    const auto c = Read(path);
    EXPECT_EQ(c.axes.size(), h == 1 ? 1u : 2u);
    EXPECT_EQ(c.dataEnd, FileSize(path)) << "nothing after the data's last block";
    EXPECT_EQ(FileSize(path) % 2880, 0);
    EXPECT_EQ(c.values, std::vector<int32_t>(f.values.begin(), f.values.end()));
  }
}

TEST_F(ToolsFits, InMemoryTheSameFileAsOnDisk) {
  // A single row, and more values than one slice of writing holds.
  for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{300, 1}, {1100, 1000}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const Frame f = MakeFrame(w, h, h == 1);
    const std::string path = Write(f, "d" + std::to_string(h) + ".fits");
    const std::vector<char> bytes = FitsBytes(f, cancel, warnings);
    EXPECT_EQ(static_cast<long long>(bytes.size()), FileSize(path)) << "nothing after the last block";
    auto memory = test::ReadFitsBytes(std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(memory.status, 0);
    auto disk = Read(path);
    EXPECT_EQ(memory.values, disk.values);
    EXPECT_EQ(memory.axes, disk.axes);
    // The date of writing may have moved on by a second between the two.
    memory.keys.erase("DATE");
    disk.keys.erase("DATE");
    EXPECT_EQ(memory.keys, disk.keys);
  }
}

TEST_F(ToolsFits, ASingleRowAsAnImageOfOneRowWhenAsked) {
  const Frame f = MakeFrame(300, 1, true);
  const auto c = Read(Write(f));
  EXPECT_EQ(c.axes, std::vector<long>{300});
  const std::vector<char> bytes = FitsBytes(f, cancel, warnings, FitsOptions{.singleRowAsImage = true});
  const auto image = test::ReadFitsBytes(std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(image.axes, (std::vector<long>{300, 1}));
  EXPECT_EQ(image.values, c.values);
}

TEST_F(ToolsFits, FrameTypeShutterTimingsObjectAndObserverWhenKnown) {
  Frame f = MakeFrame(10, 2, false);
  auto c = Read(Write(f, "plain.fits"));
  for (const char* key : {"IMAGETYP", "SHUTOPEN", "SHUTCLOS", "OBJECT", "OBSERVER"}) EXPECT_FALSE(c.keys.count(key)) << key;
  f.info.frameType = "dark";
  f.info.shutterOpening = 25;
  f.info.shutterClosing = 40;
  f.info.object = "NGC 7000";
  f.info.observer = "A. Observer";
  c = Read(Write(f, "dark.fits"));
  EXPECT_EQ(c.keys["IMAGETYP"], "Dark Frame");
  EXPECT_EQ(c.keys["SHUTOPEN"], "25");
  EXPECT_EQ(c.keys["SHUTCLOS"], "40");
  EXPECT_EQ(c.keys["OBJECT"], "NGC 7000");
  EXPECT_EQ(c.keys["OBSERVER"], "A. Observer");
}

TEST_F(ToolsFits, TracksAreRecordedAsTheCameraWasTold) {
  Frame single = MakeFrame(1024, 1, true);
  single.info.readMode = "single-track";
  single.info.trackCenter = 129;
  single.info.trackHeight = 20;
  single.info.vbin = 20;
  single.info.columns.reset();
  single.info.rows.reset();
  auto c = Read(Write(single, "single.fits"));
  EXPECT_EQ(c.keys["TRKCENT"], "129");
  EXPECT_EQ(c.keys["TRKHEIGH"], "20");
  EXPECT_EQ(c.keys["VBIN"], "20") << "a track's height, not the detector's";
  EXPECT_FALSE(c.keys.count("DETSEC"));

  Frame random = MakeFrame(1024, 2, true);
  random.info.readMode = "random-track";
  random.info.trackCount = 2;
  random.info.tracks = {{20, 29}, {100, 139}};
  random.info.vbin = 0;
  c = Read(Write(random, "random.fits"));
  EXPECT_EQ(c.keys["NTRACKS"], "2");
  EXPECT_EQ(c.keys["TRACK1"], "[1:1024,20:29]");
  EXPECT_EQ(c.keys["TRACK2"], "[1:1024,100:139]");
  EXPECT_FALSE(c.keys.count("VBIN")) << "tracks of different heights";
}

TEST_F(ToolsFits, ExposureThatIsNotANumberIsLeftOutWithAWarning) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    Frame f = MakeFrame(100, 1, true);
    f.info.exposure = bad;
    f.info.temperature.reset();
    warnings.clear();
    const auto c = Read(Write(f, std::isnan(bad) ? "nan.fits" : "inf.fits"));
    EXPECT_FALSE(c.keys.count("EXPTIME"));
    EXPECT_FALSE(c.keys.count("EXPOSURE"));
    EXPECT_FALSE(c.keys.count("CCD-TEMP"));
    EXPECT_EQ(c.values.size(), 100u) << "the file is written all the same";
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("EXPTIME and EXPOSURE are left out"), std::string::npos) << warnings[0];
  }
}

TEST_F(ToolsFits, SinglePrecisionValuesInTheirShortestForm) {
  for (const auto& [value, text] : std::vector<std::pair<float, std::string>>{{0.1f, "0.1"},
                                                                              {1.0f / 3, "0.33333334"},
                                                                              {0.264144f, "0.264144"},
                                                                              {16777216.0f, "16777216."},
                                                                              {1e-7f, "1.0E-07"}}) {
    Frame f = MakeFrame(10, 1, true);
    f.info.exposure = value;
    auto c = Read(Write(f, "p" + text + ".fits"));
    EXPECT_EQ(c.keys["EXPTIME"], text);
    EXPECT_EQ(std::strtof(c.keys["EXPTIME"].c_str(), nullptr), value);
  }
}

TEST_F(ToolsFits, NamesAreTakenAsTheyStandAndNeverReplaced) {
  // Brackets and parentheses would be filters to CFITSIO's name parser.
  const Frame f = MakeFrame(10, 1, true);
  const std::string path = Write(f, "run[1](a).fits");
  EXPECT_EQ(Read(path).values.size(), 10u);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"run[1](a).fits"});
  EXPECT_THROW(WriteFits(f, path, cancel, warnings), std::runtime_error) << "the file exists";
}

TEST_F(ToolsFits, CancellationStopsBetweenSlices) {
  const Frame f = MakeFrame(1100, 1000, false);
  cancel.Request();
  EXPECT_THROW(Write(f), Interrupted);
}

}  // namespace
}  // namespace ccdlink::tools
