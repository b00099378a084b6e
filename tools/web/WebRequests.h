#pragma once
// The pages' control requests read into what the camera worker takes, with the command line's
// own parsers, so that a value is checked against the same range and refused in the same words.

#include <string>

#include <nlohmann/json.hpp>

#include "Acquisition.h"

namespace ccdlink::tools {

/// An acquisition from {"exposure": 0.5, "read-mode": "fvb", ...}: the keys are the options of
/// `ccdlink acquire` without their dashes, the values numbers or texts. Throws UsageError for
/// an unknown key, a value of another kind, and whatever the option would be refused for.
AcquireSettings AcquireFromJson(const nlohmann::json& body);

/// A field of a JSON object as the text a command line would give: a number or a text.
/// Throws UsageError when missing or of another kind.
std::string FieldText(const nlohmann::json& body, const std::string& key);

/// A true or false field; throws UsageError when missing or of another kind.
bool FieldBool(const nlohmann::json& body, const std::string& key);

}  // namespace ccdlink::tools
