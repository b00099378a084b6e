// FITS files of frames, read back with CFITSIO: dimensions, values, and the header keywords a
// reader needs to interpret them, written as the camera gave them.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>

#include "FitsWriter.h"
#include "Frame.h"
#include "ccdlink/SimulatedCamera.h"
#include "support/FitsContent.h"
#include "support/SampleFrame.h"
#include "support/TempDir.h"

namespace ccdlink::tools {
namespace {

using test::MakeFrame;

using test::FitsContent;

// A failed read is recorded, but the caller still gets the content back, so one unreadable file
// yields several failures instead of ending the test here.
FitsContent Read(const std::string& path) {
  FitsContent c = test::ReadFits(path);
  EXPECT_EQ(c.status, 0) << path;
  return c;
}

// Gives -1 for a file that cannot be examined. No content has that length, and -1 % 2880 is not 0,
// so the size checks below fail rather than pass by chance.
long long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty directory, an
// unrequested cancellation and no warnings. Within one test all three carry over from write to
// write.
class ToolsFits : public ::testing::Test {
 protected:
  // Returns the path so that a write can be nested in Read. WriteFits throws when the file exists,
  // so a test that writes more than once must give each file its own name; the loops below build
  // theirs from the loop's values.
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
  // The values are compared as text, so the form of the numbers counts too. DETSEC follows from
  // size and binning: 64 columns of 2 make 1:128, and 16 rows of 4 make 1:64.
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
  // The count comes first because at() would throw on an absent keyword and end the test; this way
  // each missing one is reported by name and the loop goes on.
  for (const auto& [key, value] : expected) EXPECT_EQ(c.keys.count(key) ? c.keys.at(key) : "(missing)", value) << key;
  // rfind with position 0 can match only at the very start, so this checks the prefix and leaves
  // open what follows it.
  EXPECT_EQ(c.keys.at("CREATOR").rfind("ccdlink ", 0), 0u) << c.keys.at("CREATOR");
  // Only its presence can be checked, since the value depends on when the test runs.
  EXPECT_TRUE(c.keys.count("DATE"));
  EXPECT_FALSE(c.keys.count("INSTRUME")) << "a camera's file names no instrument it does not know";
  EXPECT_TRUE(warnings.empty());
}

TEST_F(ToolsFits, ASimulatedCamerasFileSaysSo) {
  Frame f = MakeFrame(64, 16, false);
  // This field is the only difference from the frame of the test above, whose file has no
  // INSTRUME. The writer therefore recognises the simulation by its hardware version, while the
  // text of HWVERS stays the same.
  f.info.hardwareVersion = sim::SimulatedCamera::kHardwareVersion;
  const auto c = Read(Write(f));
  EXPECT_EQ(c.keys.count("INSTRUME") ? c.keys.at("INSTRUME") : "(missing)", "simulated camera");
  EXPECT_EQ(c.keys.at("HWVERS"), "PCB 3, flex 1");
}

TEST_F(ToolsFits, FilesEndWithTheirLastBlockInEveryShape) {
  // A single row (one axis), a few rows, and more values than one slice of writing holds.
  for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{300, 1}, {1024, 1}, {1024, 3}, {1100, 1000}}) {
    // The values take 4 bytes each and FITS pads data to blocks of 2880 bytes. 300 values are 1200
    // bytes in one block, 1024 are 4096 in two, and 1024 x 3 are 12288 in five, so each shape ends
    // at a different place within its last block.
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const Frame f = MakeFrame(w, h, h < 5);
    const std::string path = Write(f, "s" + std::to_string(w) + "x" + std::to_string(h) + ".fits");
    const auto c = Read(path);
    // A spectrum of one row is written without a second axis, so NAXIS is 1 there and not 2 with a
    // length of 1.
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
    // An assertion, not an expectation: comparing the content of a failed read would only add
    // misleading failures.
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
  // By default a single row loses its second axis. The option changes only the shape, to 300 x 1;
  // the values must stay equal to those in the file on disk.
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
  // Fields left unset must produce no keyword at all, rather than an empty or zero one that a
  // reader would take for a real value.
  for (const char* key : {"IMAGETYP", "SHUTOPEN", "SHUTCLOS", "OBJECT", "OBSERVER"})
    EXPECT_FALSE(c.keys.count(key)) << key;
  f.info.frameType = "dark";
  f.info.shutterOpening = 25;
  f.info.shutterClosing = 40;
  f.info.object = "NGC 7000";
  f.info.observer = "A. Observer";
  c = Read(Write(f, "dark.fits"));
  // The short name "dark" is translated for the header, while object and observer pass through
  // unchanged. Indexing with [] gives an empty string for a missing keyword, so its absence shows
  // as a failed comparison and not as an exception.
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
  // Without column and row ranges there is no detector section to record, which is why DETSEC must
  // be missing below; the track's centre and height describe the area instead.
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
  // Rows 20 to 29 are 10 high and rows 100 to 139 are 40, so no single vertical binning is true of
  // both. Zero marks that, and the writer then omits VBIN.
  random.info.vbin = 0;
  c = Read(Write(random, "random.fits"));
  EXPECT_EQ(c.keys["NTRACKS"], "2");
  EXPECT_EQ(c.keys["TRACK1"], "[1:1024,20:29]");
  EXPECT_EQ(c.keys["TRACK2"], "[1:1024,100:139]");
  EXPECT_FALSE(c.keys.count("VBIN")) << "tracks of different heights";
}

TEST_F(ToolsFits, ExposureThatIsNotANumberIsLeftOutWithAWarning) {
  // A FITS header has no notation for a real value that is NaN or infinite, so both must be caught
  // before they reach a keyword.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    Frame f = MakeFrame(100, 1, true);
    f.info.exposure = bad;
    // An unset temperature drops CCD-TEMP silently. The count of exactly one warning below shows
    // that only the bad exposure is reported, with one message for its two keywords.
    f.info.temperature.reset();
    // The fixture's list grows with every write; without this the second round would count the
    // first round's warning as well.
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
  // The text is the fewest digits that read back as the same float. A third needs eight, as
  // 0.3333333 would read back as a neighbouring float. 16777216 keeps its point, which marks it as
  // a real number and not an integer.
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
  // Requested before the write begins, so the first check the writer makes already throws.
  cancel.Request();
  EXPECT_THROW(Write(f), Interrupted);
}

// The times of the table FRAMES, which follows the image.
std::vector<double> FrameTimes(const std::string& path) {
  fitsfile* fp = nullptr;
  int status = 0, column = 0;
  long rows = 0;
  std::vector<double> times;
  // CFITSIO calls do nothing once status holds an error, so this chain needs no check after each
  // step: the first failure stays in status and rows stays 0.
  fits_open_diskfile(&fp, path.c_str(), READONLY, &status);
  fits_movnam_hdu(fp, BINARY_TBL, const_cast<char*>("FRAMES"), 0, &status);
  fits_get_num_rows(fp, &rows, &status);
  fits_get_colnum(fp, CASEINSEN, const_cast<char*>("TIME"), &column, &status);
  // The clamp matters because a negative count converted to size_t would ask for an enormous
  // vector.
  times.resize(static_cast<std::size_t>(std::max(0L, rows)));
  if (status == 0 && rows > 0) fits_read_col(fp, TDOUBLE, column, 1, 1, rows, nullptr, times.data(), nullptr, &status);
  // Closing gets its own status, so the file is closed after an earlier error too and that error
  // is still the one reported.
  int ignore = 0;
  if (fp != nullptr) fits_close_file(fp, &ignore);
  EXPECT_EQ(status, 0) << path;
  return status == 0 ? times : std::vector<double>{};
}

// MakeFrame is asked for all rows at once to fill the values of every frame, then height is set
// back to that of one frame. The invariant is values.size() == w * h * frames. The times are
// multiples of 0.25, exact in binary, so tests may compare them with ==.
Frame Series(int32_t w, int32_t h, int32_t frames, bool spectral) {
  Frame f = MakeFrame(w, h * frames, spectral);
  f.height = h;
  f.frames = frames;
  f.info.acquisitionMode = "kinetics";
  f.info.kineticCycle = 0.25f;
  for (int32_t k = 0; k < frames; ++k) f.info.frameTimes.push_back(0.25 * k);
  return f;
}

// A series is one image with its frames on the last axis (NAXIS3 for images and tracks, NAXIS2
// for spectra), and a table of each frame's start.
TEST_F(ToolsFits, ASeriesIsOneImageWithItsFramesLastAndATableOfTheirTimes) {
  struct Case {
    int32_t w, h, frames;
    bool spectral;
    std::vector<long> axes;
  };
  // The middle case is a spectrum of one row: its row axis is dropped and the frames move up to
  // the second axis. Two tracks keep their axis, so their frames stay on the third.
  const Case cases[] = {{16, 4, 3, false, {16, 4, 3}}, {16, 1, 5, true, {16, 5}}, {16, 2, 3, true, {16, 2, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.axes.size());
    const Frame f = Series(c.w, c.h, c.frames, c.spectral);
    // The three heights differ, which keeps the names apart.
    const std::string path = Write(f, "series" + std::to_string(c.h) + ".fits");
    const auto content = Read(path);
    EXPECT_EQ(content.axes, c.axes);
    EXPECT_EQ(content.values, std::vector<int32_t>(f.values.begin(), f.values.end()));
    EXPECT_EQ(content.keys.at("NFRAMES"), std::to_string(c.frames));
    EXPECT_EQ(content.keys.at("KINCYCLE"), "0.25");
    EXPECT_EQ(content.keys.at("ACQMODE"), "kinetics");
    EXPECT_EQ(FrameTimes(path), f.info.frameTimes);
  }
}

// Written as the values come, in pieces of any size, the file is the one written whole.
TEST_F(ToolsFits, AStreamedSeriesIsTheFileWrittenWhole) {
  const Frame f = Series(300, 7, 4, false);
  const std::string whole = Write(f, "whole.fits");
  const std::string path = dir.path + "/streamed.fits";
  // The frame passed here supplies the header and the frame times; the values reach the file only
  // through Add.
  FitsSeriesWriter writer(f, path, warnings);
  std::size_t at = 0;
  // A frame holds 2100 values, and these pieces end at 1, 1024, 3124 and 8124 of 8400, so none
  // ends on a frame's boundary and two of them run across one or more.
  for (std::size_t piece : {1u, 1023u, 2100u, 5000u}) {
    const std::size_t n = std::min(piece, f.values.size() - at);
    writer.Add(std::span<const int32_t>(f.values.data() + at, n), cancel);
    at += n;
  }
  // 276 values are still owed at this point. The refusal must leave the writer usable, because the
  // next lines add the rest and finish the same file.
  EXPECT_THROW(writer.Finish(), std::runtime_error) << "values missing";
  writer.Add(std::span<const int32_t>(f.values.data() + at, f.values.size() - at), cancel);
  writer.Finish();
  auto a = Read(whole), b = Read(path);
  a.keys.erase("DATE");
  b.keys.erase("DATE");
  EXPECT_EQ(a.keys, b.keys);
  EXPECT_EQ(a.values, b.values);
  EXPECT_EQ(FileSize(whole), FileSize(path));
  EXPECT_EQ(FrameTimes(path), f.info.frameTimes);
}

// In memory a series is the file on disk too, its table of frames included and nothing after
// the table's last block.
TEST_F(ToolsFits, InMemoryASeriesWithItsTableOfFrames) {
  const Frame f = Series(40, 3, 4, false);
  const std::string disk = Write(f, "disk.fits");
  const std::vector<char> bytes = FitsBytes(f, cancel, warnings);
  EXPECT_EQ(static_cast<long long>(bytes.size()), FileSize(disk));
  const std::string copy = dir.path + "/memory.fits";
  // The stream is a temporary, destroyed at the end of this statement, so the copy is flushed and
  // closed before it is read. It has to be on disk because FrameTimes opens a path.
  std::ofstream(copy, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  auto a = Read(disk), b = Read(copy);
  a.keys.erase("DATE");
  b.keys.erase("DATE");
  EXPECT_EQ(a.keys, b.keys);
  EXPECT_EQ(a.axes, b.axes);
  EXPECT_EQ(a.values, b.values);
  EXPECT_EQ(FrameTimes(copy), f.info.frameTimes);
}

// LTV and LTM take an image's pixels (binned, of a region) back to the detector's:
// detector = (image - LTV) / LTM, at the centres of the bins.
TEST_F(ToolsFits, ARegionsPixelsMapBackToTheDetector) {
  Frame f = MakeFrame(128, 16, false);
  f.info.hbin = 2;
  f.info.vbin = 4;
  // The ranges agree with size and binning: 128 x 2 = 256 columns from 101 to 356, and 16 x 4 = 64
  // rows from 11 to 74.
  f.info.columns = PixelRange{101, 356};
  f.info.rows = PixelRange{11, 74};
  auto c = Read(Write(f));
  EXPECT_EQ(c.keys["DETSEC"], "[101:356,11:74]");
  const double ltv1 = std::stod(c.keys["LTV1"]), ltv2 = std::stod(c.keys["LTV2"]);
  const double ltm1 = std::stod(c.keys["LTM1_1"]), ltm2 = std::stod(c.keys["LTM2_2"]);
  // Image pixel 1 is detector columns 101-102 (centre 101.5) and rows 11-14 (centre 12.5);
  // image pixel 128 ends at column 356.
  EXPECT_DOUBLE_EQ((1 - ltv1) / ltm1, 101.5);
  // With LTM1_1 = 0.5 and LTV1 = -49.75, pixel 1 gives 50.75 / 0.5 = 101.5. For the rows, 0.25 and
  // -2.125 give 3.125 / 0.25 = 12.5.
  EXPECT_DOUBLE_EQ((1 - ltv2) / ltm2, 12.5);
  // The last pixel covers columns 355 and 356, so its centre is 355.5. A second point on the axis
  // checks the scale as well as the offset.
  EXPECT_DOUBLE_EQ((128 - ltv1) / ltm1, 355.5);
}

// Separate acquisitions (the web page's) as one series: the values in order, each frame's start
// after the first's, the end of the last.
TEST_F(ToolsFits, SeparateAcquisitionsMakeOneSeries) {
  Frame a = MakeFrame(8, 2, false), b = MakeFrame(8, 2, false), c = MakeFrame(8, 2, false);
  b.info.dateObs = "2024-01-02T03:04:07.178";
  c.info.dateObs = "2024-01-02T03:05:05.678";
  c.info.dateEnd = "2024-01-02T03:05:06.000";
  // Gives the last frame values of its own, so that its place in the joined series can be
  // recognised.
  for (std::size_t i = 0; i < 16; ++i) c.values[i] = static_cast<int32_t>(i);
  const Frame s = SeriesOf({&a, &b, &c});
  EXPECT_EQ(s.frames, 3);
  // Counted from the first start, 03:04:05.678: 07.178 is 1.5 s later, and 03:05:05.678 is 60 s
  // later, across a change of minute.
  EXPECT_EQ(s.info.frameTimes, (std::vector<double>{0, 1.5, 60}));
  EXPECT_EQ(s.info.dateEnd, "2024-01-02T03:05:06.000");
  const auto content = Read(Write(s));
  EXPECT_EQ(content.axes, (std::vector<long>{8, 2, 3}));
  // Two frames of 8 x 2 values come first, so the third begins at index 32.
  EXPECT_EQ(std::vector<int32_t>(content.values.begin() + 32, content.values.end()),
            std::vector<int32_t>(c.values.begin(), c.values.end()));
  EXPECT_EQ(FrameTimes(dir.path + "/f.fits"), s.info.frameTimes);
  // Half the width of the others: frames of unequal shape cannot share one image, and an empty
  // list has no shape at all.
  const Frame other = MakeFrame(4, 2, false);
  EXPECT_THROW(SeriesOf({&a, &other}), std::invalid_argument);
  EXPECT_THROW(SeriesOf({}), std::invalid_argument);

  // The same series without its values, from headers that hold none: for values kept elsewhere.
  Frame ha, hb, hc;
  // Copies size and info but no values, so that the header can be compared with the full series
  // built from the same frames.
  for (auto [from, to] : {std::pair{&a, &ha}, {&b, &hb}, {&c, &hc}}) {
    to->width = from->width;
    to->height = from->height;
    to->info = from->info;
  }
  const Frame header = SeriesHeader({&ha, &hb, &hc});
  EXPECT_TRUE(header.values.empty());
  EXPECT_EQ(header.frames, s.frames);
  EXPECT_EQ(header.info.frameTimes, s.info.frameTimes);
  EXPECT_EQ(header.info.dateEnd, s.info.dateEnd);
  EXPECT_THROW(SeriesHeader({&ha, &other}), std::invalid_argument);
  EXPECT_THROW(SeriesOf({&ha, &hb}), std::invalid_argument);  // no values to join
}

TEST_F(ToolsFits, AFrameOfASeriesTellsItsNumberAndStart) {
  const Frame series = Series(8, 2, 3, false);
  // The index counts from 0 but the keyword FRAME from 1, so index 1 is frame 2. With 16 values to
  // a frame, it holds those from 16 up to but not including 32.
  const Frame second = FrameOfSeries(series, 1);
  const auto c = Read(Write(second));
  EXPECT_EQ(c.axes, (std::vector<long>{8, 2}));
  EXPECT_EQ(c.values, std::vector<int32_t>(series.values.begin() + 16, series.values.begin() + 32));
  EXPECT_EQ(c.keys.at("FRAME"), "2");
  // The single frame has only two axes, yet still records how many frames its series had.
  EXPECT_EQ(c.keys.at("NFRAMES"), "3");
  EXPECT_EQ(std::stod(c.keys.at("FRAMETIM")), 0.25);
}

}  // namespace
}  // namespace ccdlink::tools
