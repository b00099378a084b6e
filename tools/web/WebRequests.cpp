#include "WebRequests.h"

#include <set>
#include <vector>

#include "AcquireOptions.h"
#include "Options.h"

namespace ccdlink::tools {
namespace {

// What the page may set: the acquire options that make sense for a page (no files, which the
// downloads give).
const std::set<std::string> kAcquireKeys = {
    "exposure",   "read-mode", "bin",    "accumulations", "tracks",      "track-height", "track-center", "track-offset",
    "track-rows", "hspeed",    "vspeed", "shutter",       "shutter-ttl", "trigger",      "set-point"};

std::string AsText(const nlohmann::json& v, const std::string& key) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number()) {
    std::string t = v.dump();  // the shortest text that reads back as the same number
    return t;
  }
  throw UsageError(key + ": a number or a text is expected");
}

}  // namespace

std::string FieldText(const nlohmann::json& body, const std::string& key) {
  if (!body.is_object() || !body.contains(key)) throw UsageError(key + ": missing");
  return AsText(body.at(key), key);
}

bool FieldBool(const nlohmann::json& body, const std::string& key) {
  if (!body.is_object() || !body.contains(key)) throw UsageError(key + ": missing");
  if (!body.at(key).is_boolean()) throw UsageError(key + ": true or false is expected");
  return body.at(key).get<bool>();
}

AcquireSettings AcquireFromJson(const nlohmann::json& body) {
  if (!body.is_object()) throw UsageError("the settings must be a JSON object");
  std::vector<std::string> args;
  for (const auto& [key, value] : body.items()) {
    if (key == "live") continue;
    if (!kAcquireKeys.count(key)) throw UsageError("unknown setting '" + key + "'");
    if (value.is_null()) continue;  // left at its default
    // --name=VALUE keeps a value that starts with a dash a value.
    args.push_back("--" + key + "=" + AsText(value, "--" + key));
  }
  OptionSet o;
  DeclareAcquireOptions(o);
  o.Parse(args);
  return ParseAcquireSettings(o);
}

}  // namespace ccdlink::tools
