#pragma once
// The downloads of the last acquisition as files of `ccdlink acquire`'s formats, made by the
// same writers. Each file is made once per acquisition and format, on a thread of its own, in
// a folder of the program's own, and every download of it is sent from there piece by piece:
// however many download at once, the program holds the acquisition once and no file whole.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Cancellation.h"
#include "FileFormat.h"
#include "Frame.h"
#include "WebHttp.h"

namespace ccdlink::tools {

/// The formats that this build writes, as the download addresses name them: "fits", "csv",
/// "png" (only "csv" in a build without CFITSIO and libpng).
const std::vector<std::string>& DownloadFormats();
/// The media type of a download format.
const char* DownloadType(const std::string& format);
/// The file format of a download format ("fits", "png"; CSV for any other).
FileFormat DownloadFileFormat(const std::string& format);

/// A file made for downloads; removed when the last one that sends it lets it go.
class MadeFile {
 public:
  MadeFile(std::filesystem::path path, uint64_t size) : path_(std::move(path)), size_(size) {}
  ~MadeFile();
  MadeFile(const MadeFile&) = delete;
  MadeFile& operator=(const MadeFile&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  uint64_t Size() const { return size_; }

 private:
  std::filesystem::path path_;
  uint64_t size_;
};

/// Makes a new folder in `parent` that only this user may enter, under a name no other program
/// has chosen ("PREFIX" and a random part); throws std::runtime_error when it cannot.
std::filesystem::path MakePrivateFolder(const std::filesystem::path& parent, const std::string& prefix);

/// A made file as the body of a response, read a piece at a time.
std::shared_ptr<BodySource> FileBody(std::shared_ptr<const MadeFile> file);
/// A frame's values as the body of a response (little-endian 32-bit integers, row after row),
/// sent from the frame itself.
std::shared_ptr<BodySource> FrameBody(std::shared_ptr<const Frame> frame);

class Downloads {
 public:
  /// Makes a folder of its own in `parent` (the system's temporary folder by default); throws
  /// std::runtime_error when it cannot.
  explicit Downloads(std::filesystem::path parent = {});
  /// Stops making files and removes the folder.
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  /// The folder of its own, where the files are made (removed with the object).
  const std::filesystem::path& Folder() const { return folder_; }

  using Done = std::function<void(std::shared_ptr<const MadeFile> file, std::string error)>;
  /// Writes a new file at a path (which does not exist yet); throws Interrupted when cancelled
  /// and std::exception with the reason when it cannot.
  using Writer =
      std::function<void(const std::string& path, const Cancellation& cancel, std::vector<std::string>& warnings)>;
  /// The file of acquisition `number` in a format: made unless it was already, for the newest
  /// acquisition asked for. `done` is called on the making thread (or at once when the file is
  /// there) with the file, or with none and the reason.
  void Make(uint64_t number, std::shared_ptr<const Frame> frame, const std::string& format, Done done);
  /// The same for a file that `write` makes (it holds what it writes from).
  void Make(uint64_t number, const std::string& format, Writer write, Done done);

  /// Ends the making (a file being made is abandoned; those waiting are told); waits for it.
  void Stop();

 private:
  using Key = std::pair<uint64_t, std::string>;
  struct Job {
    Key key;
    Writer write;
  };
  void Run();

  std::filesystem::path folder_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Job> jobs_;
  std::map<Key, std::vector<Done>> waiting_;
  uint64_t newest_ = 0;
  std::map<std::string, std::shared_ptr<const MadeFile>> made_;  ///< of acquisition newest_
  uint64_t serial_ = 0;
  bool stopping_ = false;
  Cancellation cancel_;
  std::thread thread_;
};

}  // namespace ccdlink::tools
