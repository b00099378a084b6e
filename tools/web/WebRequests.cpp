#include "WebRequests.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "AcquireOptions.h"

namespace ccdlink::tools {
namespace {

using Json = nlohmann::json;

// What the page may set, with the label the page shows for it: the acquire options that make
// sense for a page (no files, which the downloads give).
const std::map<std::string, std::string> kLabels = {
    {"exposure", "Exposure"},           {"read-mode", "Read mode"},   {"bin", "Binning"},
    {"accumulations", "Accumulations"}, {"tracks", "Tracks"},         {"track-height", "Track height"},
    {"track-center", "Track centre"},   {"track-offset", "Offset"},   {"track-rows", "Track rows"},
    {"hspeed", "Horizontal speed"},     {"vspeed", "Vertical speed"}, {"shutter", "Shutter"},
    {"shutter-ttl", "Shutter signal"},  {"trigger", "Trigger"},       {"set-point", "Set point"},
};

constexpr int32_t kLongestSeries = 10000;

std::string AsText(const Json& v, const std::string& key) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number()) return v.dump();  // the shortest text that reads back as the same number
  const auto label = kLabels.find(key);
  throw FieldError((label != kLabels.end() ? label->second : key) + ": a number or a text is expected", key);
}

std::string Trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t first = 0;
  while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  return text.substr(first);
}

// A whole number as a JSON number or as a text of at most `digits` decimal digits with an
// optional sign: "0x10" or "1e1" in a page's field is a slip, not a number.
std::optional<int64_t> PlainInteger(const Json& v, std::size_t digits) {
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    return std::llabs(n) < 100000 ? std::optional<int64_t>(n) : std::nullopt;
  }
  if (!v.is_string()) return std::nullopt;
  const std::string text = Trimmed(v.get<std::string>());
  const std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (text.size() <= sign || text.size() - sign > digits ||
      text.find_first_not_of("0123456789", sign) != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(text);
}

bool OptionCharacter(char c) { return (c >= 'a' && c <= 'z') || c == '-'; }

// "1e+06" as "1000000": how the command line writes a large bound.
std::string PlainNumber(const std::string& word) {
  const auto e = word.find("e+");
  if (e == std::string::npos || e == 0) return word;
  char* end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  if (end != word.c_str() + word.size() || std::fabs(v) >= 1e15 || v != std::floor(v)) return word;
  return std::to_string(static_cast<long long>(v));
}

// The option that a refusal names first, without its dashes; empty when none.
std::string FirstOption(const std::string& text) {
  const auto at = text.find("--");
  if (at == std::string::npos) return {};
  std::size_t end = at + 2;
  while (end < text.size() && OptionCharacter(text[end])) ++end;
  return text.substr(at + 2, end - at - 2);
}

}  // namespace

std::string PageWords(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "--") == 0) {
      std::size_t end = i + 2;
      while (end < text.size() && OptionCharacter(text[end])) ++end;
      const auto label = kLabels.find(text.substr(i + 2, end - i - 2));
      if (label != kLabels.end()) {
        std::string l = label->second;
        // Within a sentence a label is a word like the others.
        if (!out.empty()) l[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(l[0])));
        out += l;
        i = end;
        continue;
      }
    }
    out += text[i++];
  }
  // "out of range 0..1e+06" as "out of range 0 to 1000000"; the form of a binning as the page asks.
  std::string ranged;
  i = 0;
  while (i < out.size()) {
    const auto dots = out.find("..", i);
    if (dots == std::string::npos) {
      ranged += out.substr(i);
      break;
    }
    std::size_t start = dots;
    while (start > i && out[start - 1] != ' ') --start;
    std::size_t end = dots + 2;
    while (end < out.size() && out[end] != ' ' && out[end] != ',' && out[end] != ')') ++end;
    const std::string low = out.substr(start, dots - start), high = out.substr(dots + 2, end - dots - 2);
    ranged += out.substr(i, start - i);
    if (!low.empty() && !high.empty()) {
      ranged += PlainNumber(low) + " to " + PlainNumber(high);
    } else {
      ranged += out.substr(start, end - start);
    }
    i = end;
  }
  const std::string form = "of the form AxB";
  if (const auto at = ranged.find(form); at != std::string::npos)
    ranged.replace(at, form.size(), "of the form HxV, e.g. 2x2");
  return ranged;
}

bool FieldBool(const Json& body, const std::string& key) {
  if (!body.is_object() || !body.contains(key)) throw FieldError(key + ": missing", key);
  if (!body.at(key).is_boolean()) throw FieldError(key + ": true or false is expected", key);
  return body.at(key).get<bool>();
}

AcquireSettings AcquireFromJson(const Json& body) {
  if (!body.is_object()) throw FieldError("the settings must be a JSON object", "");
  std::vector<std::string> args;
  for (const auto& [key, value] : body.items()) {
    if (key == "live" || key == "series") continue;
    if (!kLabels.count(key)) throw FieldError("unknown setting '" + key + "'", key);
    if (value.is_null()) continue;  // left at its default
    // --name=VALUE keeps a value that starts with a dash a value.
    args.push_back("--" + key + "=" + AsText(value, key));
  }
  try {
    OptionSet o;
    DeclareAcquireOptions(o);
    o.Parse(args);
    return ParseAcquireSettings(o);
  } catch (const FieldError&) {
    throw;
  } catch (const UsageError& e) {
    throw FieldError(PageWords(e.what()), FirstOption(e.what()));
  }
}

AcquireCount CountFromJson(const Json& body) {
  AcquireCount c;
  const bool live = body.is_object() && body.contains("live") && FieldBool(body, "live");
  if (body.is_object() && body.contains("series") && !body.at("series").is_null()) {
    if (live)
      throw FieldError("Series: live mode takes acquisitions until stopped, a series a number of them", "series");
    const auto n = PlainInteger(body.at("series"), 5);
    if (!n || *n < 1 || *n > kLongestSeries) {
      throw FieldError("Series: give the number of acquisitions, 1 to " + std::to_string(kLongestSeries), "series");
    }
    c.kind = AcquireCount::Kind::Series;
    c.series = static_cast<int32_t>(*n);
  } else if (live) {
    c.kind = AcquireCount::Kind::Live;
  }
  return c;
}

int32_t SetPointFromJson(const Json& body) {
  if (!body.is_object() || !body.contains("value") || body.at("value").is_null() ||
      (body.at("value").is_string() && Trimmed(body.at("value").get<std::string>()).empty())) {
    throw FieldError("Set point: give a whole number of degrees C, e.g. -60", "value");
  }
  const Json& v = body.at("value");
  const auto n = PlainInteger(v, 4);
  if (!n) {
    // Built by appending: GCC 12 at -O3 warns falsely of a literal + a temporary string.
    const std::string shown =
        v.is_string() ? std::string("'").append(Trimmed(v.get<std::string>())).append("'") : v.dump();
    throw FieldError("Set point: " + shown + " is not a whole number of degrees C, e.g. -60", "value");
  }
  return static_cast<int32_t>(*n);
}

}  // namespace ccdlink::tools
