#include "WebSeries.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "FileFormat.h"
#include "System.h"
#include "WebDownloads.h"
#if CCDLINK_TOOLS_FITS_PNG
#include "FitsWriter.h"
#endif

namespace ccdlink::tools {
namespace {

// Values read back per slice: 4 MiB.
constexpr std::size_t kSliceValues = std::size_t{1} << 20;

// A frame's shape and header without its values.
Frame HeaderOf(const Frame& f) {
  Frame h;
  h.width = f.width;
  h.height = f.height;
  h.frames = f.frames;
  h.spectral = f.spectral;
  h.info = f.info;
  return h;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// ---- A series kept ----

KeptSeries::KeptSeries(uint64_t number, Frame header, std::filesystem::path values, int32_t acquisitions, int32_t asked,
                       bool complete, uint64_t wholeBytes)
    : number_(number),
      header_(std::move(header)),
      values_(std::move(values)),
      acquisitions_(acquisitions),
      asked_(asked),
      complete_(complete),
      wholeBytes_(wholeBytes) {}

KeptSeries::~KeptSeries() {
  std::error_code ec;
  std::filesystem::remove(values_, ec);
}

uint64_t KeptSeries::Bytes() const {
  return static_cast<uint64_t>(header_.FrameValues()) * static_cast<uint64_t>(std::max(1, header_.frames)) *
         sizeof(int32_t);
}

std::string KeptSeries::Refusal(const std::string& format) const {
  if (format == "fits") return {};
  // A picture of more than one frame is a waterfall of spectra, one a row.
  if (format == "png" && header_.frames > 1 && !(header_.spectral && header_.height == 1)) {
    return "a PNG file holds one picture, and a series of images or tracks has many: download it as FITS or CSV";
  }
  if (!FitsInMemory()) {
    return "the series (" + ByteSize(static_cast<double>(Bytes())) + ") is too large to be held whole for a " +
           Upper(format) + " file; download it as FITS";
  }
  return {};
}

std::vector<std::string> KeptSeries::Formats() const {
  std::vector<std::string> formats;
  for (const std::string& f : DownloadFormats()) {
    if (Refusal(f).empty()) formats.push_back(f);
  }
  return formats;
}

void KeptSeries::ReadValues(const std::function<void(std::span<const int32_t>)>& take,
                            const Cancellation& cancel) const {
  File in(std::fopen(values_.string().c_str(), "rb"));
  if (!in) throw std::runtime_error("the series' values are gone: " + std::string(std::strerror(errno)));
  const uint64_t total = Bytes() / sizeof(int32_t);
  std::vector<int32_t> slice(static_cast<std::size_t>(std::min<uint64_t>(total, kSliceValues)));
  for (uint64_t done = 0; done < total;) {
    if (cancel.Requested()) throw Interrupted();
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(total - done, slice.size()));
    if (std::fread(slice.data(), sizeof(int32_t), n, in.get()) != n) {
      throw std::runtime_error("the series' values cannot be read back");
    }
    take(std::span<const int32_t>(slice.data(), n));
    done += n;
  }
}

void KeptSeries::Write(const std::string& format, const std::string& path, const Cancellation& cancel,
                       std::vector<std::string>& warnings) const {
  if (const std::string why = Refusal(format); !why.empty()) throw std::runtime_error(why);
#if CCDLINK_TOOLS_FITS_PNG
  if (format == "fits") {
    // Any size: the values pass through a slice at a time.
    FitsSeriesWriter writer(header_, path, warnings);
    ReadValues([&](std::span<const int32_t> values) { writer.Add(values, cancel); }, cancel);
    writer.Finish();
    return;
  }
#endif
  Frame whole = HeaderOf(header_);
  whole.values = PixelBuffer(static_cast<std::size_t>(Bytes() / sizeof(int32_t)));
  std::size_t at = 0;
  ReadValues(
      [&](std::span<const int32_t> values) {
        std::copy(values.begin(), values.end(), whole.values.data() + at);
        at += values.size();
      },
      cancel);
  WriteFrame(whole, DownloadFileFormat(format), path, cancel, warnings);
}

nlohmann::json KeptSeries::Json() const {
  const FrameInfo& i = header_.info;
  // The formats of this build that it is not offered in, and why.
  nlohmann::json refused = nlohmann::json::object();
  for (const std::string& f : DownloadFormats()) {
    if (std::string why = Refusal(f); !why.empty()) refused[f] = std::move(why);
  }
  return {{"number", number_},
          {"acquisitions", acquisitions_},
          {"asked", asked_},
          {"complete", complete_},
          {"frames", header_.frames},
          {"width", header_.width},
          {"height", header_.height},
          {"spectral", header_.spectral},
          {"readMode", i.readMode},
          {"exposure", i.exposure},
          {"accumulations", i.accumulations},
          {"dateObs", i.dateObs},
          {"dateEnd", i.dateEnd},
          {"bytes", Bytes()},
          {"size", ByteSize(static_cast<double>(Bytes()))},
          {"formats", Formats()},
          {"refused", refused}};
}

// ---- The keeper and its sinks ----

struct SeriesKeeper::Shared {
  Shared(std::filesystem::path f, EventHub& h, uint64_t whole) : folder(std::move(f)), hub(h), wholeBytes(whole) {}
  std::filesystem::path folder;
  EventHub& hub;
  uint64_t wholeBytes;
  std::mutex mutex;
  uint64_t serial = 0;
  std::shared_ptr<const KeptSeries> last;
};

namespace {

// Writes each acquisition's values to the series' file as it comes, and hands the series to
// the keeper when it ends. Runs on the camera worker's thread.
class KeepingSink : public SeriesSink {
 public:
  explicit KeepingSink(std::shared_ptr<SeriesKeeper::Shared> shared) : shared_(std::move(shared)) {}
  ~KeepingSink() override {
    out_.reset();
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
  }

  void Begin(const AcquireSettings&, int32_t count) override { asked_ = count; }

  void Add(const Frame& frame, int32_t) override {
    if (frame.discarded) throw std::runtime_error("the acquisition's values were given back: the series is not kept");
    if (!headers_.empty()) {
      const Frame& first = headers_.front();
      if (frame.width != first.width || frame.height != first.height || frame.spectral != first.spectral) {
        throw std::runtime_error("the acquisitions of a series must all have the same shape to be kept as one file");
      }
    }
    if (!out_) Open();
    // Written through and flushed: a frame counts once it is all on its way to the disk, so
    // that those before a failure are whole.
    const std::size_t n = frame.values.size();
    if (std::fwrite(frame.values.data(), sizeof(int32_t), n, out_.get()) != n || std::fflush(out_.get()) != 0) {
      throw std::runtime_error("cannot keep the series for its download: " + std::string(std::strerror(errno)));
    }
    headers_.push_back(HeaderOf(frame));
  }

  void End(int32_t, bool complete) override {
    out_.reset();
    if (headers_.empty()) return;
    try {
      std::vector<const Frame*> parts;
      for (const Frame& h : headers_) parts.push_back(&h);
      const auto acquisitions = static_cast<int32_t>(headers_.size());
      auto kept = std::make_shared<const KeptSeries>(number_, SeriesHeader(parts), path_, acquisitions, asked_,
                                                     complete && acquisitions == asked_, shared_->wholeBytes);
      path_.clear();  // the kept series owns the file now
      const std::string json = kept->Json().dump();
      {
        std::lock_guard lock(shared_->mutex);
        shared_->last = std::move(kept);
      }
      shared_->hub.Publish("series", json);
    } catch (const std::exception&) {
      // Nothing is offered; the file goes with the sink.
    }
  }

 private:
  void Open() {
    {
      std::lock_guard lock(shared_->mutex);
      number_ = ++shared_->serial;
    }
    path_ = shared_->folder / ("series-" + std::to_string(number_) + ".values");
    out_.reset(CreateNewFile(path_.string(), 0600));
    if (!out_) {
      const std::string why = std::strerror(errno);
      path_.clear();
      throw std::runtime_error("cannot keep the series for its download: " + why);
    }
  }

  std::shared_ptr<SeriesKeeper::Shared> shared_;
  uint64_t number_ = 0;
  int32_t asked_ = 0;
  std::filesystem::path path_;
  File out_;
  std::vector<Frame> headers_;  ///< of each acquisition kept, without values
};

}  // namespace

namespace {

// A quarter of the memory this program may have, as `ccdlink acquire` holds a series whole;
// 1 GiB where the system does not tell.
uint64_t DefaultWholeBytes() {
  const double memory = PhysicalMemory();
  return memory > 0 ? static_cast<uint64_t>(memory / 4) : uint64_t{1} << 30;
}

}  // namespace

SeriesKeeper::SeriesKeeper(std::filesystem::path folder, EventHub& hub, uint64_t wholeBytes)
    : shared_(std::make_shared<Shared>(std::move(folder), hub, wholeBytes ? wholeBytes : DefaultWholeBytes())) {}

std::function<std::unique_ptr<SeriesSink>()> SeriesKeeper::SinkMaker() const {
  return [shared = shared_]() -> std::unique_ptr<SeriesSink> { return std::make_unique<KeepingSink>(shared); };
}

std::shared_ptr<const KeptSeries> SeriesKeeper::Last() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->last;
}

nlohmann::json SeriesKeeper::LastJson() const {
  const auto last = Last();
  return last ? last->Json() : nlohmann::json(nullptr);
}

}  // namespace ccdlink::tools
