/*
 * Turns a method name and a list of words into a camera call and its results into text, with the
 * command table as the only description of each method. CallByName finds the row, ParseArguments
 * fills an ArgumentSlots from the words, the row's invoke makes the call on those slots, and
 * FormatOutputs reads the results back from them. The usage texts walk the same parameters with
 * the same tests as the parser, so a change to the argument order must be made in both.
 */
#include "Methods.h"

#include <algorithm>
#include <cctype>

#include "Options.h"

namespace ccdlink::tools {
namespace {

using commands::Param;
using commands::ParamType;
using commands::Travel;

// The lengths are compared first because std::equal takes only the start of the second range and
// would otherwise run past a shorter name. The casts matter because tolower is undefined for
// negative char values.
bool SameName(const std::string& a, const char* b) {
  const std::string_view bv = b;
  return a.size() == bv.size() && std::equal(a.begin(), a.end(), bv.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsArray(const Param& p) { return p.type == ParamType::LongArray || p.type == ParamType::ByteArray; }
/// Given on the command line: what the request carries, and the directory (optional, unused).
bool IsInput(const Param& p) { return p.travel == Travel::In || p.type == ParamType::Text; }
/// Printed after the call: what the reply brings back.
bool IsOutput(const Param& p) {
  return p.travel == Travel::Out || p.travel == Travel::Status || p.travel == Travel::Pieces;
}
/// An output array whose length the caller chooses with a last argument (not counted by an input).
bool SizedByArgument(const Param& p) { return IsArray(p) && p.travel == Travel::Out; }

// The slots of parameter i: the n-th integer or real parameter takes the n-th slot of its type.
int32_t& LongSlot(const CommandRow& m, ArgumentSlots& s, size_t i) {
  // Counts the earlier parameters of the same type: for Long, Single, Long, the third parameter (i
  // = 2) gets integer slot 2, and the Single in between does not count.
  int n = 1;
  for (size_t k = 0; k < i; ++k) n += m.params[k].type == ParamType::Long ? 1 : 0;
  return s.Long(n);
}
float& SingleSlot(const CommandRow& m, ArgumentSlots& s, size_t i) {
  int n = 1;
  for (size_t k = 0; k < i; ++k) n += m.params[k].type == ParamType::Single ? 1 : 0;
  return s.Single(n);
}
// The row holds a pointer to member that says which of the slot arrays its method uses.
BoundedArray<int32_t>& LongArraySlot(const CommandRow& m, ArgumentSlots& s) { return s.*m.longArray; }

[[noreturn]] void Usage(const CommandRow& m, const std::string& why) {
  const auto args = ArgumentUsage(m);
  throw UsageError(why + "; usage: call " + m.method + (args.empty() ? "" : " " + args));
}

template <class T>
std::string Join(const BoundedArray<T>& a) {
  std::string s;
  for (size_t k = 0; k < a.size(); ++k) {
    if (k) s += ' ';
    s += std::to_string(a.data()[k]);
  }
  return s;
}

}  // namespace

// Built on the first call and kept, with pointers into the command table itself. Rows without a
// method name or not marked callable are left out. The string views make the sort compare
// characters rather than pointer values.
const std::vector<const CommandRow*>& MethodTable() {
  static const std::vector<const CommandRow*> table = [] {
    std::vector<const CommandRow*> t;
    for (const CommandRow& row : commands::kCommands) {
      if (row.method != nullptr && row.callable) t.push_back(&row);
    }
    std::sort(t.begin(), t.end(), [](const CommandRow* a, const CommandRow* b) {
      return std::string_view(a->method) < std::string_view(b->method);
    });
    return t;
  }();
  return table;
}

const CommandRow* FindMethod(const std::string& name) {
  for (const CommandRow* m : MethodTable()) {
    if (SameName(name, m->method)) return m;
  }
  return nullptr;
}

// Lists the inputs in parameter order and then one SIZE for each array the caller must size, which
// is the order in which ParseArguments consumes them. Optional text stands in brackets.
std::string ArgumentUsage(const CommandRow& m) {
  std::string s;
  auto add = [&](const std::string& word) { s += (s.empty() ? "" : " ") + word; };
  for (const Param& p : m.params) {
    if (!IsInput(p)) continue;
    switch (p.type) {
      case ParamType::Long:
      case ParamType::Single:
      case ParamType::Byte: add(p.name); break;
      case ParamType::Text: add(std::string("[") + p.name + "]"); break;
      case ParamType::LongArray: add("VALUE..."); break;
      case ParamType::ByteArray: add("BYTE..."); break;
    }
  }
  for (const Param& p : m.params) {
    if (SizedByArgument(p)) add("SIZE");
  }
  return s;
}

namespace {

const char* TypeName(ParamType t) {
  switch (t) {
    case ParamType::Long: return "32-bit integer";
    case ParamType::Single: return "real";
    case ParamType::Byte: return "byte";
    case ParamType::Text: return "text";
    case ParamType::LongArray: return "32-bit integers";
    case ParamType::ByteArray: return "bytes";
  }
  return "";
}

}  // namespace

// Describes each parameter once and adds that line to the inputs, the outputs or both, as the same
// tests decide that steer parsing and printing.
std::string MethodUsage(const CommandRow& m) {
  const auto args = ArgumentUsage(m);
  std::string s =
      "usage: ccdlink [GLOBAL OPTIONS] call " + std::string(m.method) + (args.empty() ? "" : " " + args) + "\n\n";
  std::string in, out;
  for (const Param& p : m.params) {
    std::string line = "  " + std::string(p.name) + "  (" + TypeName(p.type);
    if (SizedByArgument(p)) line += ", as many as SIZE says";
    if (p.travel == Travel::Pieces) line += ", as many as lngSize says";
    line += ")\n";
    if (IsInput(p)) in += line;
    if (IsOutput(p)) out += line;
  }
  s += "Inputs:\n" + (in.empty() ? std::string("  none\n") : in);
  s += "Outputs, printed as name=value:\n" + (out.empty() ? std::string("  none\n") : out);
  s += "\nExample:\n  ccdlink call " + std::string(m.method) + (args.empty() ? "" : " " + args) + "\n";
  return s;
}

void ParseArguments(const CommandRow& m, const std::vector<std::string>& args, ArgumentSlots& slots) {
  // Index of the next unused argument, shared by both passes: inputs are taken first, then the
  // sizes of output arrays.
  std::size_t next = 0;
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    const Param& p = m.params[i];
    if (!IsInput(p)) continue;
    // Arrays are left out because they report missing values in their own words, and text because
    // it may be omitted.
    if (!IsArray(p) && p.type != ParamType::Text && next >= args.size()) Usage(m, std::string("missing ") + p.name);
    switch (p.type) {
      case ParamType::Long:
        LongSlot(m, slots, i) = static_cast<int32_t>(ParseInteger(args[next++], INT32_MIN, INT32_MAX, p.name));
        break;
      case ParamType::Single:
        // The limits lie just inside the range of a float, so the narrowing cast cannot overflow.
        SingleSlot(m, slots, i) = static_cast<float>(ParseReal(args[next++], -3.4e38, 3.4e38, p.name));
        break;
      case ParamType::Byte:
        slots.mbytArgAddress = static_cast<uint8_t>(ParseInteger(args[next++], 0, 255, p.name));
        break;
      case ParamType::Text:
        // Without an argument the slot keeps the value it started with.
        if (next < args.size()) slots.mstrArgDirectory = args[next++];
        break;
      case ParamType::LongArray: {
        if (next >= args.size()) Usage(m, "missing values");
        std::vector<int32_t> values;
        // Takes all the arguments that remain, so an array has to be a method's last input; a
        // number after it would be reported as missing.
        for (; next < args.size(); ++next) {
          values.push_back(static_cast<int32_t>(ParseInteger(args[next], INT32_MIN, INT32_MAX, "value")));
        }
        LongArraySlot(m, slots) = BoundedArray<int32_t>(0, std::move(values));
        break;
      }
      case ParamType::ByteArray: {
        if (next >= args.size()) Usage(m, "missing bytes");
        std::vector<uint8_t> values;
        for (; next < args.size(); ++next)
          values.push_back(static_cast<uint8_t>(ParseInteger(args[next], 0, 255, "byte")));
        slots.mbytArgDataArray = BoundedArray<uint8_t>(0, std::move(values));
        break;
      }
    }
  }
  // Output arrays get their length from a last argument, or from the input that counts them.
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    const Param& p = m.params[i];
    if (!IsOutput(p) || !IsArray(p)) continue;
    int64_t size = 0;
    if (SizedByArgument(p)) {
      if (next >= args.size()) Usage(m, "missing SIZE");
      size = ParseInteger(args[next++], 1, 1 << 26, "SIZE");
    } else {
      // The download's size is the method's integer input.
      for (std::size_t k = 0; k < m.params.size(); ++k) {
        // The size was already parsed into its slot by the first pass. If a method had several
        // integer inputs, the last one would count.
        if (m.params[k].type == ParamType::Long && m.params[k].travel == Travel::In) size = LongSlot(m, slots, k);
      }
      if (size < 1 || size > (1 << 28)) Usage(m, "lngSize must be 1 or more");
    }
    // ReDim is given the first and last index, so a size of 4 becomes 0 to 3. The size is at least
    // 1 here, which keeps the last index from going negative.
    if (p.type == ParamType::LongArray) LongArraySlot(m, slots).ReDim(0, static_cast<int32_t>(size - 1));
    if (p.type == ParamType::ByteArray) slots.mbytArgDataArray.ReDim(0, static_cast<int32_t>(size - 1));
  }
  // Surplus words are refused here, before the method is invoked, rather than silently dropped.
  if (next < args.size()) Usage(m, "too many arguments");
}

// Reads the slots that the call has just filled, finding them by the same counting as the parser.
// An array of 1, 2 and 3 prints as its name, an equals sign and "1 2 3".
std::string FormatOutputs(const CommandRow& m, ArgumentSlots& slots) {
  std::string s;
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    const Param& p = m.params[i];
    if (!IsOutput(p)) continue;
    s += p.name;
    s += '=';
    switch (p.type) {
      case ParamType::Long: s += std::to_string(LongSlot(m, slots, i)); break;
      case ParamType::Single: s += FormatSingle(SingleSlot(m, slots, i)); break;
      case ParamType::Byte: s += std::to_string(slots.mbytArgAddress); break;
      case ParamType::Text: s += slots.mstrArgDirectory; break;
      case ParamType::LongArray: s += Join(LongArraySlot(m, slots)); break;
      case ParamType::ByteArray: s += Join(slots.mbytArgDataArray); break;
    }
    s += '\n';
  }
  return s;
}

// The name and all arguments are checked before invoke, so a usage error sends nothing to the
// camera.
std::string CallByName(CcdLink& link, const std::string& name, const std::vector<std::string>& args) {
  const CommandRow* m = FindMethod(name);
  if (!m) throw UsageError("no camera method named '" + name + "' (ccdlink call --help lists them)");
  ArgumentSlots slots;
  ParseArguments(*m, args, slots);
  m->invoke(link, slots);
  return FormatOutputs(*m, slots);
}

}  // namespace ccdlink::tools
