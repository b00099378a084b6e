#pragma once
// Parsing of command-line options and values shared by the command-line programs.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ccdlink::tools {

/// The port that the server listens on and the client connects to unless told otherwise.
inline constexpr uint16_t kDefaultPort = 4100;

/// A bad command line; the message is one line for the user, without the program's name.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Whole number in [min, max]; decimal, or hexadecimal with 0x.
int64_t ParseInteger(const std::string& text, int64_t min, int64_t max, const std::string& what);
/// Finite real number in [min, max].
double ParseReal(const std::string& text, double min, double max, const std::string& what);
/// TCP port 0..65535.
uint16_t ParsePort(const std::string& text);
/// The shortest text that reads back as the same single-precision value.
std::string FormatSingle(float value);
/// Two positive whole numbers written AxB (also AXB), e.g. "1024x256" or "2x2".
std::pair<int32_t, int32_t> ParsePair(const std::string& text, const std::string& what);

/// Declares the options a command takes and splits a command line into options and operands.
/// Options are written --name VALUE, --name=VALUE, or --name for flags; "--" ends the options.
/// Operands may come before, between and after options; a leading "-" followed by a digit is an
/// operand (a negative number).
class OptionSet {
 public:
  /// An option that takes a value. Repeatable options keep every value.
  OptionSet& Value(const std::string& name, bool repeatable = false);
  /// An option that takes no value.
  OptionSet& Flag(const std::string& name);
  /// A one-letter option written -c that stands for --name.
  OptionSet& Alias(char c, const std::string& name);
  /// Stops at the first operand: it and everything after are left unparsed (for a program's
  /// global options, which are followed by a command and its own options).
  OptionSet& StopAtOperand();

  /// Parses args; throws UsageError for an unknown option, a missing value, a value given to
  /// a flag or a non-repeatable option given twice.
  void Parse(const std::vector<std::string>& args);

  bool Has(const std::string& name) const;
  /// The last value given, if any.
  std::optional<std::string> Get(const std::string& name) const;
  std::string Get(const std::string& name, const std::string& fallback) const;
  const std::vector<std::string>& All(const std::string& name) const;
  const std::vector<std::string>& Operands() const { return operands_; }
  /// With StopAtOperand: the first operand and everything after it.
  const std::vector<std::string>& Rest() const { return rest_; }

 private:
  struct Rule {
    bool takesValue = false;
    bool repeatable = false;
  };
  std::map<std::string, Rule> rules_;
  std::map<std::string, std::string> aliases_;
  std::map<std::string, std::vector<std::string>> values_;
  std::vector<std::string> operands_;
  std::vector<std::string> rest_;
  bool stopAtOperand_ = false;
};

}  // namespace ccdlink::tools
