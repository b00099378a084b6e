#pragma once
// Images saved on the driver's computer when an INDI client asks for local uploads. Any client
// of the INDI server may name the folder and the file prefix, so both are held to one folder
// that the driver's own user chose: a client can neither write outside it nor replace a file.

#include <span>
#include <stdexcept>
#include <string>

namespace ccdlink::indi {

/// A folder or prefix that a client may not have.
class UploadRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The environment variable that names the folder images may be saved in (and below).
inline constexpr const char* kUploadRootVariable = "CCDLINK_INDI_UPLOAD_ROOT";

/// The folder images may be saved in, and below: the one kUploadRootVariable names, else the
/// user's home folder; made absolute and with its symbolic links resolved.
std::string UploadRoot();

/// The folder a client asked for, absolute or relative to the root, as an absolute path within
/// the root: nothing that leads out of it (no "..", no symbolic link) is taken. The folder need
/// not exist yet. Throws UploadRefused with the reason.
std::string CheckedUploadFolder(const std::string& requested, const std::string& root);

/// A prefix of file names: a name within the folder, not a path. Throws UploadRefused.
void CheckUploadPrefix(const std::string& prefix);

/// The name of the next image: the prefix with its first "XXX" replaced by the number after the
/// highest that a file of that pattern in the folder has, from 001 on; a prefix without "XXX"
/// as it stands. Then the extension (".fits").
std::string NextUploadName(const std::string& folder, const std::string& prefix, const std::string& extension);

/// Saves the bytes as a new file in the folder (made, with its parents, when missing) under the
/// next upload name, and returns its path. The file is written under a temporary name, flushed
/// to the disk and renamed when whole; a file that is there already is never replaced (the name
/// takes the next number, or "-1", "-2", ... without "XXX"). Throws std::runtime_error.
std::string SaveUpload(const std::string& folder, const std::string& prefix, const std::string& extension,
                       std::span<const char> bytes);

}  // namespace ccdlink::indi
