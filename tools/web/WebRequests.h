#pragma once
// The pages' control requests read into what the camera worker takes, with the command line's
// own parsers, so that a value is checked against the same range; a refusal is told in the
// page's words and names the field it is about.

#include <string>

#include <nlohmann/json.hpp>

#include "Acquisition.h"
#include "Options.h"
#include "WebCamera.h"

namespace ccdlink::tools {

/// A refused value and the page's field it was given in (the key of the request, e.g. "bin").
class FieldError : public UsageError {
 public:
  FieldError(const std::string& text, std::string field) : UsageError(text), field_(std::move(field)) {}
  const std::string& Field() const { return field_; }

 private:
  std::string field_;
};

/// An acquisition from {"exposure": 0.5, "read-mode": "fvb", ...}: the keys are the options of
/// `ccdlink acquire` without their dashes, the values numbers or texts ("live" and "series" are
/// CountFromJson's). Throws FieldError for an unknown key, a value of another kind, and
/// whatever the option would be refused for, in the page's words.
AcquireSettings AcquireFromJson(const nlohmann::json& body);

/// How many acquisitions {"live": true} or {"series": 10} asks for (neither: one). Throws
/// FieldError.
AcquireCount CountFromJson(const nlohmann::json& body);

/// The set point of {"value": -60}: a whole number of degrees C, as a number or as a text of
/// decimal digits (a page's input gives a text). Throws FieldError.
int32_t SetPointFromJson(const nlohmann::json& body);

/// A true or false field; throws FieldError when missing or of another kind.
bool FieldBool(const nlohmann::json& body, const std::string& key);

/// A refusal of the command line's parsers in the page's words: every --option by its label
/// on the page ("--bin" is "Binning"), ranges written "A to B".
std::string PageWords(const std::string& text);

}  // namespace ccdlink::tools
