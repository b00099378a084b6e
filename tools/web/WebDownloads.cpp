/*
 * Makes each download file on one worker thread, shares it among those who asked, and supplies the
 * sources that response bodies are read from. Make answers at once from made_, or files the
 * callback in waiting_ and queues a job only for the first of its key. Run takes the jobs one at a
 * time, writes the file, records it and calls the callbacks. mutex_ guards the queue and both
 * maps, and is released before a callback runs. Stop joins the worker, then answers whoever is
 * left.
 */
#include "WebDownloads.h"

#include <bit>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "FileFormat.h"
#include "WebAccess.h"

namespace ccdlink::tools {
namespace {

// FrameSource sends the frame's memory as it stands, without conversion, so a big-endian build has
// to fail here.
static_assert(std::endian::native == std::endian::little, "the page reads the values as little-endian 32-bit integers");

class FileSource : public BodySource {
 public:
  explicit FileSource(std::shared_ptr<const MadeFile> file) : file_(std::move(file)) {}
  ~FileSource() override {
    if (in_) std::fclose(in_);  // before the file may be removed
  }
  uint64_t Size() const override { return file_->Size(); }
  std::span<const char> Piece(uint64_t offset, std::span<char> scratch) override {
    // Opened at the first piece, so a source that is never read holds no open handle.
    if (!in_) {
      in_ = std::fopen(file_->Path().string().c_str(), "rb");
      if (!in_) throw std::runtime_error("the file made for the download is gone");
      std::setvbuf(in_, nullptr, _IONBF, 0);  // read straight into the piece
    }
    // Pieces are asked for in order, each where the last ended.
    (void)offset;
    const std::size_t n = std::fread(scratch.data(), 1, scratch.size(), in_);
    // Nothing read means the end or an error; the throw makes the connection close, since the
    // length has already been promised.
    if (n == 0) throw std::runtime_error("the file made for the download cannot be read");
    return scratch.first(n);
  }

 private:
  std::shared_ptr<const MadeFile> file_;
  std::FILE* in_ = nullptr;
};

class FrameSource : public BodySource {
 public:
  explicit FrameSource(std::shared_ptr<const Frame> frame) : frame_(std::move(frame)) {}
  uint64_t Size() const override { return frame_->values.size() * sizeof(int32_t); }
  std::span<const char> Piece(uint64_t offset, std::span<char> scratch) override {
    const auto* data = reinterpret_cast<const char*>(frame_->values.data());
    // The piece points into the frame and scratch only lends its size as a limit: 1000 values are
    // 4000 bytes, so offset 3000 with a 1500-byte scratch gives 1000. The offset must not exceed
    // Size(), or the unsigned difference wraps.
    return {data + offset, static_cast<std::size_t>(std::min<uint64_t>(scratch.size(), Size() - offset))};
  }

 private:
  std::shared_ptr<const Frame> frame_;
};

}  // namespace

const std::vector<std::string>& DownloadFormats() {
#if CCDLINK_TOOLS_FITS_PNG
  static const std::vector<std::string> formats = {"fits", "csv", "png"};
#else
  static const std::vector<std::string> formats = {"csv"};
#endif
  return formats;
}

FileFormat DownloadFileFormat(const std::string& format) {
  if (format == "fits") return FileFormat::Fits;
  if (format == "png") return FileFormat::Png;
  return FileFormat::Csv;
}

const char* DownloadType(const std::string& format) {
  if (format == "fits") return "application/fits";
  if (format == "png") return "image/png";
  return "text/csv; charset=utf-8";
}

MadeFile::~MadeFile() {
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

std::shared_ptr<BodySource> FileBody(std::shared_ptr<const MadeFile> file) {
  return std::make_shared<FileSource>(std::move(file));
}

std::shared_ptr<BodySource> FrameBody(std::shared_ptr<const Frame> frame) {
  return std::make_shared<FrameSource>(std::move(frame));
}

std::filesystem::path MakePrivateFolder(const std::filesystem::path& parent, const std::string& prefix) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    const auto path = parent / (prefix + NewToken().substr(0, 16));
    std::error_code ec;
    // Also false when the name already exists, so a folder found there is not taken over and
    // another random name is tried.
    if (std::filesystem::create_directory(path, ec)) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
      return path;
    }
  }
  throw std::runtime_error("cannot make a folder for downloads in " + parent.string());
}

Downloads::Downloads(std::filesystem::path parent) {
  if (parent.empty()) parent = std::filesystem::temp_directory_path();
  folder_ = MakePrivateFolder(parent, "ccdlink-web-");
  thread_ = std::thread([this] { Run(); });
}

Downloads::~Downloads() {
  // The worker has to be joined first, or it could still be writing into the folder while it is
  // removed.
  Stop();
  {
    std::lock_guard lock(mutex_);
    made_.clear();
  }
  // Files still being sent are removed with the folder; on Windows one that is open stays
  // until it is closed, and the folder with it.
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

void Downloads::Stop() {
  {
    std::lock_guard lock(mutex_);
    // A later call, such as the destructor's after an explicit Stop, finds the thread joined and
    // has nothing left to do.
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  cancel_.Request();
  cancel_.Request();
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Those still waiting are told; nothing more will be made.
  std::map<Key, std::vector<Done>> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(waiting_);
    jobs_.clear();
  }
  for (auto& [key, dones] : left) {
    for (auto& d : dones) d(nullptr, "ccdlink web is stopping");
  }
}

void Downloads::Make(uint64_t number, std::shared_ptr<const Frame> frame, const std::string& format, Done done) {
  const FileFormat f = DownloadFileFormat(format);
  Make(
      number, format,
      [frame = std::move(frame), f](const std::string& path, const Cancellation& cancel,
                                    std::vector<std::string>& warnings) {
        WriteFrame(*frame, f, path, cancel, warnings);
      },
      std::move(done));
}

void Downloads::Make(uint64_t number, const std::string& format, Writer write, Done done) {
  std::shared_ptr<const MadeFile> ready;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ready = nullptr;
    } else if (number == newest_ && made_.count(format)) {
      ready = made_[format];
    } else {
      const Key key{number, format};
      // The entry stays until Run has finished the file, so requests that arrive during the
      // writing join it too, and their own writer is dropped.
      auto& list = waiting_[key];
      list.push_back(std::move(done));
      // One making for all that ask for the same file meanwhile.
      if (list.size() == 1) jobs_.push_back({key, std::move(write)});
      work_.notify_all();
      return;
    }
  }
  if (ready)
    done(ready, "");
  else
    done(nullptr, "ccdlink web is stopping");
}

void Downloads::Run() {
  for (;;) {
    Job job;
    std::string name;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // Stopping wins over queued jobs; Stop answers their callbacks.
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // The serial keeps names apart within a format, so a new file cannot overwrite an older one
      // still being sent.
      name = "download-" + std::to_string(++serial_) + "." + job.key.second;
    }
    const auto path = folder_ / name;
    std::shared_ptr<const MadeFile> file;
    std::string error;
    try {
      std::vector<std::string> warnings;
      job.write(path.string(), cancel_, warnings);
      file = std::make_shared<const MadeFile>(path, std::filesystem::file_size(path));
    } catch (const Interrupted&) {
      error = "ccdlink web is stopping";
    } catch (const std::exception& e) {
      error = std::string("cannot make the file for the download: ") + e.what();
    }
    if (!file) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
    std::vector<Done> dones;
    {
      std::lock_guard lock(mutex_);
      // With newest_ at 7, a job for 8 empties made_ and moves newest_ to 8. A job for 6 changes
      // neither: its file goes to its waiters and is removed when they let it go.
      if (file && job.key.first >= newest_) {
        if (job.key.first > newest_) made_.clear();  // files of an older acquisition go once sent
        newest_ = job.key.first;
        made_[job.key.second] = file;
      }
      // Done under the same lock as the recording, so Make finds a file of the newest acquisition
      // either in made_ or still waited for, and does not queue it twice.
      auto it = waiting_.find(job.key);
      if (it != waiting_.end()) {
        dones = std::move(it->second);
        waiting_.erase(it);
      }
    }
    // Called without the lock, so a callback may call Make without deadlock.
    for (auto& d : dones) d(file, error);
  }
}

}  // namespace ccdlink::tools
