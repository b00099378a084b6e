/*
 * Turns command-line text into checked values and sorts arguments into options and operands. A
 * command first declares its options on an OptionSet, then calls Parse, which looks each one up in
 * those rules and stores its text, and afterwards reads the results back. Values are kept as text,
 * so numbers are converted by the parse functions only when a caller asks. Bad input ends in a
 * UsageError that names the option or value concerned.
 */
#include "Options.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ccdlink::tools {

int64_t ParseInteger(const std::string& text, int64_t min, int64_t max, const std::string& what) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // The length test leaves a bare "0x" to the decimal parse, which stops at the x and rejects it.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    throw UsageError(what + ": '" + text + "' is not a whole number");
  }
  // A negative number may reach one further than a positive one: 9223372036854775808 is too big,
  // but with a minus it is INT64_MIN. Negating while still unsigned avoids signed overflow there.
  const bool tooBig = magnitude > static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0);
  const int64_t value = tooBig ? 0 : negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  if (tooBig || value < min || value > max) {
    throw UsageError(what + ": " + text + " is out of range " + std::to_string(min) + ".." + std::to_string(max));
  }
  return value;
}

double ParseReal(const std::string& text, double min, double max, const std::string& what) {
  char* end = nullptr;
  const double value = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
  // The end check rejects trailing characters such as "1.5s". NaN has to be caught here, since it
  // would pass both range comparisons below.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
    throw UsageError(what + ": '" + text + "' is not a number");
  }
  if (value < min || value > max) {
    char range[64];
    std::snprintf(range, sizeof range, "%g..%g", min, max);
    throw UsageError(what + ": " + text + " is out of range " + range);
  }
  return value;
}

uint16_t ParsePort(const std::string& text) { return static_cast<uint16_t>(ParseInteger(text, 0, 65535, "port")); }

std::pair<int32_t, int32_t> ParsePair(const std::string& text, const std::string& what) {
  // Splits at the first x, so the left number can only be decimal, while "1024x0x10" gives 1024
  // and 16.
  const auto x = text.find_first_of("xX");
  if (x == std::string::npos) throw UsageError(what + ": '" + text + "' is not of the form AxB");
  const auto a = ParseInteger(text.substr(0, x), 1, INT32_MAX, what);
  const auto b = ParseInteger(text.substr(x + 1), 1, INT32_MAX, what);
  return {static_cast<int32_t>(a), static_cast<int32_t>(b)};
}

OptionSet& OptionSet::Value(const std::string& name, bool repeatable) {
  rules_[name] = Rule{true, repeatable};
  return *this;
}

OptionSet& OptionSet::Flag(const std::string& name) {
  rules_[name] = Rule{false, false};
  return *this;
}

OptionSet& OptionSet::Alias(char c, const std::string& name) {
  aliases_[std::string("-") + c] = name;
  return *this;
}

OptionSet& OptionSet::StopAtOperand() {
  stopAtOperand_ = true;
  return *this;
}

void OptionSet::Parse(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "-5" and "-.5" count as operands, so no alias can be a digit or a dot.
    const bool negativeNumber =
        arg.size() > 1 && arg[0] == '-' && (std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.');
    if (arg == "--") {
      for (++i; i < args.size(); ++i) (stopAtOperand_ ? rest_ : operands_).push_back(args[i]);
      return;
    }
    if (arg.size() < 2 || arg[0] != '-' || negativeNumber) {
      if (stopAtOperand_) {
        // Keeps the operand itself as the first element, because it is the command whose own
        // options follow.
        rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        return;
      }
      operands_.push_back(arg);
      continue;
    }
    const auto alias = aliases_.find(arg);
    // Aliases match the whole argument, so "-n=5" or "-n5" is unknown even when -n is declared;
    // its value must be the next argument.
    if (alias == aliases_.end() && arg.rfind("--", 0) != 0) throw UsageError("unknown option " + arg);
    std::string name = alias != aliases_.end() ? alias->second : arg.substr(2);
    std::optional<std::string> inlineValue;
    // Only the first '=' splits: "--key=a=b" gives the value "a=b".
    if (const auto eq = name.find('='); eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    const auto rule = rules_.find(name);
    if (rule == rules_.end()) throw UsageError("unknown option --" + name);
    auto& values = values_[name];
    if (!rule->second.repeatable && !values.empty()) throw UsageError("--" + name + " given twice");
    if (!rule->second.takesValue) {
      if (inlineValue) throw UsageError("--" + name + " takes no value");
      // An empty entry marks the flag as given, which is what Has looks for and what exposes a
      // repeat.
      values.emplace_back();
      continue;
    }
    if (inlineValue) {
      values.push_back(*inlineValue);
    } else if (i + 1 < args.size()) {
      // Takes the next argument whatever it looks like, so "--offset -5" works, and skips it in
      // the loop.
      values.push_back(args[++i]);
    } else {
      throw UsageError("--" + name + " needs a value");
    }
  }
}

bool OptionSet::Has(const std::string& name) const {
  const auto it = values_.find(name);
  return it != values_.end() && !it->second.empty();
}

std::optional<std::string> OptionSet::Get(const std::string& name) const {
  if (!Has(name)) return std::nullopt;
  return values_.at(name).back();
}

std::string OptionSet::Get(const std::string& name, const std::string& fallback) const {
  return Has(name) ? values_.at(name).back() : fallback;
}

const std::vector<std::string>& OptionSet::All(const std::string& name) const {
  // Static because the function returns a reference, which must outlive the call.
  static const std::vector<std::string> none;
  const auto it = values_.find(name);
  return it == values_.end() ? none : it->second;
}

std::string FormatSingle(float value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

}  // namespace ccdlink::tools
