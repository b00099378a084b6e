#!/usr/bin/env python3
"""Makes every per-command and per-driver-function surface from the two lists.

    generate.py --source DIR --out DIR   writes the outputs under --out (only those that change)
    generate.py --list-outputs           prints the outputs' paths under --out, one a line

The lists are DIR/src/commands/Commands.toml (the commands of the link) and
DIR/src/driver/DriverFunctions.toml (the camera driver's functions); the return codes' names,
numbers and texts come from DIR/include/ccdlink/ReturnCodes.h, and the C interface's
hand-written functions (for its export lists) from DIR/include/ccdlink/ccdlink_c.h. The lists are read and checked
once into a model (Command, Param, DriverFunction); each output is one function of the model
that returns the text of one file, listed in OUTPUTS. A new output is one more such function.
"""

import sys

if sys.version_info < (3, 11):
    sys.exit("cmake/generate.py needs Python 3.11 or later (for tomllib); this is " + sys.version.split()[0])

import argparse  # noqa: E402
import dataclasses  # noqa: E402
import re  # noqa: E402
import tomllib  # noqa: E402
from pathlib import Path  # noqa: E402

COMMANDS = "src/commands/Commands.toml"
DRIVER_FUNCTIONS = "src/driver/DriverFunctions.toml"
RETURN_CODES = "include/ccdlink/ReturnCodes.h"
C_HEADER = "include/ccdlink/ccdlink_c.h"
COLUMNS = 120


class ListError(Exception):
    """A fault in one of the lists, told with the entry it is in."""


# ---------------------------------------------------------------------------------------------
# The model


@dataclasses.dataclass
class ReturnCode:
    name: str
    number: int
    text: str


@dataclasses.dataclass
class DriverParam:
    name: str
    ctype: str
    doc: str

    @property
    def pointer(self):
        return self.ctype.endswith("*") and self.ctype != "const char*"


@dataclasses.dataclass
class DriverFunction:
    name: str
    brief: str
    params: list
    returns: list  # (ReturnCode, when)
    before_initialize: bool

    def all_returns(self, codes):
        """Every code it gives besides Success, NotInitialized included."""
        out = list(self.returns)
        if not self.before_initialize:
            out.append((codes["NotInitialized"], "before Initialize or after ShutDown"))
        return out


TYPES = {
    "Long": "int32_t",
    "Single": "float",
    "Byte": "uint8_t",
    "Text": "std::string",
    "LongArray": "BoundedArray<int32_t>",
    "ByteArray": "BoundedArray<uint8_t>",
}
TRAVELS = ("In", "Out", "Status", "None", "Pieces")
BODIES = {"scalar": "Scalar", "list": "List", "i2c-read": "I2CRead", "i2c-write": "I2CWrite",
          "hand-written": "HandWritten"}
ARRAY_SLOTS = {"LongArray": ("mlngArgDataArray", "mlngArgTrackArray", "mlngArgImageArray"),
               "ByteArray": ("mbytArgDataArray",)}
PARAMETER_CODES = ("Parameter1Invalid", "Parameter2Invalid", "Parameter3Invalid", "Parameter4Invalid",
                   "Parameter5Invalid", "Parameter6Invalid")


@dataclasses.dataclass
class Param:
    name: str
    type: str
    travel: str
    doc: str
    invalid: str = None
    slot: str = None
    optional: bool = False
    default: object = None
    by_value: bool = False
    by_reference_in_call: bool = False  # the driver writes it (an In parameter: the server's copy)

    @property
    def array(self):
        return self.type in ("LongArray", "ByteArray")

    @property
    def field(self):
        """A 4-byte or 1-byte field of the payload's fixed part."""
        return self.travel in ("In", "Out") and not self.array and self.type != "Text"

    @property
    def output(self):
        return self.travel in ("Out", "Status", "Pieces")

    @property
    def input(self):
        return self.travel in ("In", "None")

    def cpp(self, const=False):
        t = TYPES[self.type]
        if self.by_value:
            return f"{t} {self.name}"
        return f"{'const ' if const else ''}{t}& {self.name}"


@dataclasses.dataclass
class Command:
    code: int
    name: str
    method: str
    brief: str
    log: str
    accepted: list  # ReturnCode
    body: str
    driver: DriverFunction  # None: no driver call (command 21)
    arguments: list  # (text, by reference) in the driver's order
    values_per_count: int
    public: bool
    raises: list  # (ReturnCode, when)
    params: list

    @property
    def scalar(self):
        return self.body == "Scalar"

    @property
    def hand_written(self):
        return self.body == "HandWritten"

    def param(self, name):
        return next((p for p in self.params if p.name == name), None)

    def const_overload(self):
        """A const-reference overload for input values: a scalar method with inputs, none of which
        the driver writes in the server role."""
        return (self.scalar and any(p.input for p in self.params)
                and not any(p.by_reference_in_call for p in self.params if p.travel == "In"))

    def raised(self, codes):
        """The codes the method raises, with when and the text a raised error carries."""
        out = []
        if self.driver is not None:
            accepted = {c.number for c in self.accepted}
            out += [(c, when) for c, when in self.driver.all_returns(codes) if c.number not in accepted]
        out += self.raises
        return [(c, when, self.text_of(c)) for c, when in out]

    def text_of(self, code):
        if code.name in PARAMETER_CODES:
            position = PARAMETER_CODES.index(code.name)
            if position < len(self.params) and self.params[position].invalid:
                return self.params[position].invalid
        return code.text


@dataclasses.dataclass
class Model:
    codes: dict  # name -> ReturnCode
    functions: list
    commands: list
    c_functions: list = dataclasses.field(default_factory=list)  # CFunction of ccdlink_c.h

    @property
    def public_commands(self):
        return [c for c in self.commands if c.public]


def read_return_codes(path):
    text = path.read_text()
    codes = {}
    for name, number, value in re.findall(r'X\((\w+), (\d+), "((?:[^"\\]|\\.)*)"\)', text):
        codes[name] = ReturnCode(name, int(number), value)
    if "Success" not in codes or "NotInitialized" not in codes:
        raise ListError(f"{path}: no table of return codes found")
    return codes


def code_and_when(codes, entry, where):
    name, _, when = entry.partition(":")
    name = name.strip()
    if name not in codes:
        raise ListError(f"{where}: {name!r} is no return code of {RETURN_CODES}")
    return codes[name], when.strip()


def read_driver_functions(path, codes):
    data = tomllib.loads(path.read_text())
    functions = []
    for f in data.get("function", []):
        where = f"{path.name}: function {f.get('name', '?')}"
        known = {"name", "brief", "params", "returns", "before_initialize"}
        if set(f) - known:
            raise ListError(f"{where}: unknown fields {sorted(set(f) - known)}")
        params = []
        for p in f.get("params", []):
            if p.get("type") not in ("int32_t", "float", "uint8_t", "const char*", "int32_t*", "float*", "uint8_t*"):
                raise ListError(f"{where}: parameter {p.get('name')}: type {p.get('type')!r} is not a C type of the driver")
            params.append(DriverParam(p["name"], p["type"], p.get("doc", "")))
        returns = [code_and_when(codes, r, where) for r in f.get("returns", [])]
        functions.append(DriverFunction(f["name"], f["brief"], params, returns, f.get("before_initialize", False)))
    names = [f.name for f in functions]
    if len(set(names)) != len(names):
        raise ListError(f"{path.name}: a function is listed twice")
    return functions


SCALAR_TYPES = {"int32_t": "Long", "float": "Single", "uint8_t": "Byte"}
POINTER_TYPES = {"int32_t*": ("Long", "LongArray"), "float*": ("Single",), "uint8_t*": ("ByteArray",)}


def read_call(text, command, functions, where):
    """The driver call of a command: its function and arguments, checked against both."""
    m = re.fullmatch(r"\s*(\w+)\s*\((.*)\)\s*", text)
    if not m:
        raise ListError(f"{where}: call {text!r} is not Function(arguments)")
    function = next((f for f in functions if f.name == m.group(1)), None)
    if function is None:
        raise ListError(f"{where}: {m.group(1)} is not in {DRIVER_FUNCTIONS}")
    arguments = [a.strip() for a in m.group(2).split(",")] if m.group(2).strip() else []
    if len(arguments) != len(function.params):
        raise ListError(f"{where}: {function.name} takes {len(function.params)} arguments, the call gives {len(arguments)}")
    out = []
    for argument, dp in zip(arguments, function.params):
        by_reference = argument.startswith("&")
        name = argument.lstrip("&").strip()
        if name == "Directory":
            if dp.ctype != "const char*" or by_reference:
                raise ListError(f"{where}: Directory goes to a const char* parameter, by value")
            out.append((name, False))
            continue
        p = command.param(name)
        if p is None:
            raise ListError(f"{where}: the call names {name!r}, which is no parameter of {command.method}")
        if p.array:
            ok = not by_reference and dp.pointer and p.type in POINTER_TYPES[dp.ctype]
        elif by_reference:
            ok = dp.pointer and p.type in POINTER_TYPES[dp.ctype]
            p.by_reference_in_call = True
        else:
            ok = SCALAR_TYPES.get(dp.ctype) == p.type
        if not ok:
            raise ListError(f"{where}: argument {argument} does not fit {function.name}'s {dp.ctype} {dp.name}")
        out.append((name, by_reference))
    for p in command.params:
        if p.travel == "Out" and not p.array and not p.by_reference_in_call:
            raise ListError(f"{where}: the output {p.name} is not written by the call (give it as &{p.name})")
    return function, out


def read_commands(path, functions, codes):
    data = tomllib.loads(path.read_text())
    commands = []
    known = {"code", "name", "method", "brief", "log", "accepted", "body", "call", "values_per_count", "public",
             "raises", "params"}
    param_known = {"name", "type", "travel", "doc", "invalid", "slot", "optional", "default", "by_value"}
    for n, c in enumerate(data.get("command", []), start=1):
        where = f"{path.name}: command {c.get('code', '?')} {c.get('method', '?')}"
        if set(c) - known:
            raise ListError(f"{where}: unknown fields {sorted(set(c) - known)}")
        if c.get("code") != n:
            raise ListError(f"{where}: the codes run from 1 without gaps in the order of the list; this is entry {n}")
        if not re.fullmatch(r"m[A-Z0-9]+", c.get("name", "")):
            raise ListError(f"{where}: name {c.get('name')!r} is not an enmCommands name (mSETIMAGE)")
        if c.get("body") not in BODIES:
            raise ListError(f"{where}: body {c.get('body')!r} is none of {', '.join(BODIES)}")
        params = []
        for p in c.get("params", []):
            pw = f"{where}, parameter {p.get('name', '?')}"
            if set(p) - param_known:
                raise ListError(f"{pw}: unknown fields {sorted(set(p) - param_known)}")
            if p.get("type") not in TYPES:
                raise ListError(f"{pw}: type {p.get('type')!r} is none of {', '.join(TYPES)}")
            if p.get("travel") not in TRAVELS:
                raise ListError(f"{pw}: travel {p.get('travel')!r} is none of {', '.join(TRAVELS)}")
            param = Param(p["name"], p["type"], p["travel"], p.get("doc", ""), p.get("invalid"), p.get("slot"),
                          p.get("optional", False), p.get("default"), p.get("by_value", False))
            if param.array and param.slot is None and len(ARRAY_SLOTS[param.type]) == 1:
                param.slot = ARRAY_SLOTS[param.type][0]
            if param.array and param.slot not in ARRAY_SLOTS[param.type]:
                raise ListError(f"{pw}: slot {param.slot!r} is none of {', '.join(ARRAY_SLOTS[param.type])}")
            if param.optional and (param.travel != "Status" or p is not c["params"][-1]):
                raise ListError(f"{pw}: only a last Status parameter may be optional")
            params.append(param)
        if len(params) > len(PARAMETER_CODES) and any(p.invalid for p in params[len(PARAMETER_CODES):]):
            raise ListError(f"{where}: only the first six parameters have a parameter code")
        if sum(p.type == "Long" for p in params) > 6 or sum(p.type == "Single" for p in params) > 3:
            raise ListError(f"{where}: the server has six integer and three real argument slots")
        if sum(p.type == "Byte" for p in params) > 1 or sum(p.type == "Text" for p in params) > 1:
            raise ListError(f"{where}: the server has one byte and one text argument slot")
        accepted = [codes[a] if a in codes else None for a in c.get("accepted", ["Success"])]
        if None in accepted:
            raise ListError(f"{where}: accepted names a code that is not in {RETURN_CODES}")
        command = Command(c["code"], c["name"], c["method"], c["brief"], c.get("log"), accepted, BODIES[c["body"]],
                          None, [], c.get("values_per_count", 0), c.get("public", True),
                          [code_and_when(codes, r, where) for r in c.get("raises", [])], params)
        if "call" in c:
            command.driver, command.arguments = read_call(c["call"], command, functions, where)
        elif not command.hand_written or command.public:
            raise ListError(f"{where}: every public command calls a driver function (call = ...)")
        check_body(command, where)
        commands.append(command)
    for key in ("name", "method"):
        values = [getattr(c, key) for c in commands]
        twice = sorted({v for v in values if values.count(v) > 1})
        if twice:
            raise ListError(f"{path.name}: {key} {', '.join(twice)} stands in more than one command")
    return commands


def check_body(c, where):
    shape = [(p.type, p.travel) for p in c.params]
    if not c.public and not c.hand_written:
        raise ListError(f"{where}: a command outside the public interface has a hand-written body")
    if c.scalar:
        for p in c.params:
            if p.type not in ("Long", "Single", "Text") or (p.type == "Text") != (p.travel == "None") \
                    or p.travel == "Pieces":
                raise ListError(f"{where}: a scalar body takes Long and Single parameters that travel, and one Text "
                                f"that does not: {p.name}")
            if p.travel == "Status" and p.type != "Long":
                raise ListError(f"{where}: a Status parameter is a Long")
    elif c.body == "List":
        if shape != [("Long", "In"), ("LongArray", "In")]:
            raise ListError(f"{where}: a list body takes a Long count and a LongArray, both In")
    elif c.body in ("I2CRead", "I2CWrite"):
        travel = "Out" if c.body == "I2CRead" else "In"
        if shape != [("Byte", "In"), ("Long", "In"), ("ByteArray", travel)]:
            raise ListError(f"{where}: an I2C body takes a Byte address, a Long count and a ByteArray ({travel})")
    if c.body in ("List", "I2CRead", "I2CWrite"):
        if [a for a, _ in c.arguments] != [p.name for p in c.params] or c.values_per_count < 1:
            raise ListError(f"{where}: the driver takes this body's parameters in their order, and values_per_count")


@dataclasses.dataclass
class CFunction:
    """A function of the C interface: its name and its parameters' C types."""
    name: str
    types: list


def read_c_header(path):
    """The prototypes of the C interface's hand-written header, one CCDLINK_API ... CCDLINK_CALL
    ccdlink_name(parameters); each, as the header writes them."""
    text = re.sub(r"/\*.*?\*/", " ", path.read_text(), flags=re.S)
    functions = []
    for name, params in re.findall(r"CCDLINK_API\s[^;{}()]*?\bCCDLINK_CALL\s+(\w+)\s*\(([^()]*)\)\s*;", text):
        if not name.startswith("ccdlink_"):
            raise ListError(f"{C_HEADER}: {name} is no ccdlink_ name")
        items = [" ".join(p.split()) for p in params.split(",")]
        types = [] if items == ["void"] else [re.sub(r"\s*\b\w+$", "", p) or p for p in items]
        functions.append(CFunction(name, types))
    if not functions:
        raise ListError(f"{C_HEADER}: no CCDLINK_API ... CCDLINK_CALL prototypes found")
    names = [f.name for f in functions]
    if len(set(names)) != len(names):
        raise ListError(f"{C_HEADER}: a function is declared twice")
    return functions


def read_model(source):
    codes = read_return_codes(source / RETURN_CODES)
    functions = read_driver_functions(source / DRIVER_FUNCTIONS, codes)
    commands = read_commands(source / COMMANDS, functions, codes)
    model = Model(codes, functions, commands, read_c_header(source / C_HEADER))
    # Built here, so that a command without a C shape is refused with the lists' other faults.
    clash = {f.name for f in model.c_functions} & {c_name(c) for c in model.public_commands}
    if clash:
        raise ListError(f"{C_HEADER}: {', '.join(sorted(clash))} is a camera method's name, made from {COMMANDS}")
    for c in model.public_commands:
        c_params(c)
    return model


# ---------------------------------------------------------------------------------------------
# Helpers for C++ text


def banner(comment, *lists):
    """The lines that say where a file comes from."""
    text = f"Generated by cmake/generate.py from {' and '.join(lists)}: edit {'the lists' if len(lists) > 1 else 'the list'}, not this file."
    return "\n".join(comment_lines(text, comment + " "))


def wrap(head, items, tail, columns=COLUMNS):
    """head + items joined by commas + tail, continued under the first item where a line would be
    too long, as clang-format lays out arguments."""
    one = head + ", ".join(items) + tail
    if len(one) <= columns or not items:
        return [one]
    column = len(head)
    lines, line = [], head
    for i, item in enumerate(items):
        piece = item + ("," if i < len(items) - 1 else tail)
        if len(line) == column:
            line += piece
        elif len(line) + 1 + len(piece) > columns:
            lines.append(line)
            line = " " * column + piece
        else:
            line += " " + piece
    lines.append(line)
    return lines


def comment_lines(text, prefix, columns=COLUMNS, first=None, rest=None):
    """Words of text filled into comment lines."""
    first = prefix if first is None else first
    rest = prefix if rest is None else rest
    lines, line = [], first
    for word in text.split():
        if len(line) + 1 + len(word) > columns and line.strip() not in (first.strip(), ""):
            lines.append(line.rstrip())
            line = rest
        line += ("" if line.endswith(" ") or line == "" else " ") + word
    lines.append(line.rstrip())
    return lines


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def sentence(text):
    text = text.strip()
    return text if not text or text[-1] in ".!?" else text + "."


def slots_of(command):
    """The ArgumentSlots member of each parameter: the n-th integer or real takes the n-th slot of
    its type; bytes, texts and arrays their own."""
    longs = singles = 0
    out = []
    for p in command.params:
        if p.type == "Long":
            longs += 1
            out.append(f"mlngArg{longs}")
        elif p.type == "Single":
            singles += 1
            out.append(f"msngArg{singles}")
        elif p.type == "Byte":
            out.append("mbytArgAddress")
        elif p.type == "Text":
            out.append("mstrArgDirectory")
        else:
            out.append(p.slot)
    return out


# ---------------------------------------------------------------------------------------------
# Outputs: public headers


def driver_functions_header(model):
    lines = [
        "#pragma once",
        f"/// The camera driver's {len(model.functions)} functions, in one list: X(Name, (parameters), (arguments)).",
        banner("///", DRIVER_FUNCTIONS),
        "///",
        "/// Every function returns the driver's 32-bit code (ReturnCode::Success is 20002). Integers are",
        "/// 32-bit signed and go by value; pointer arguments are written by the driver, or for the array",
        "/// arguments point at the first element of a buffer sized by the caller for the count that goes",
        "/// with it (SetMultiTrack reads and writes bottom and gap). Everything that stands for a driver",
        "/// function (the driver interface, the library loader's entry types, the simulated camera's C",
        "/// exports, forwarding drivers, test fakes) is made from this list; CameraDriver documents each.",
        "",
        "#include <cstdint>",
        "",
        "// clang-format off",
    ]
    entries = []
    for f in model.functions:
        params = [f"{p.ctype} {p.name}" for p in f.params]
        args = [p.name for p in f.params]
        text = f"X({f.name}, ({', '.join(params)}), ({', '.join(args)}))"
        if len(text) + 2 <= 94:
            entries.append([text])
            continue
        first = wrap(f"X({f.name}, (", params, "),", columns=92)
        entries.append(first + [f"  ({', '.join(args)}))"])
    body = ["#define CCDLINK_DRIVER_FUNCTIONS(X)"]
    for i, entry in enumerate(entries):
        for j, line in enumerate(entry):
            body.append("  " + line)
    width = max(len(line) for line in body) + 1
    width = max(width, 96)
    for i, line in enumerate(body[:-1]):
        body[i] = line.ljust(width) + "\\"
    lines += body
    lines += [
        "// clang-format on",
        "",
        "/// The parenthesised list of an entry without its parentheses: CCDLINK_UNWRAP (a, b) is a, b.",
        "#define CCDLINK_UNWRAP(...) __VA_ARGS__",
        "",
    ]
    return "\n".join(lines)


def returns_doc(pairs, indent="  "):
    """Doxygen lines of return codes, one per code."""
    lines = []
    for code, when, text in pairs:
        item = f"{code.number} {code.name}" + (f' "{text}"' if text else "") + (f": {when}" if when else "")
        lines += comment_lines(item, f"{indent}///         ", first=f"{indent}///         - ",
                               rest=f"{indent}///           ")
    return lines


def camera_driver_functions(model):
    lines = [
        "  // The camera driver's functions as pure virtual functions of CameraDriver, included inside",
        "  // the class (ccdlink/CameraDriver.h) under the driver's own names and argument order.",
        banner("  //", DRIVER_FUNCTIONS),
        "",
    ]
    for f in model.functions:
        lines += comment_lines(sentence(f.brief), "  /// ")
        lines.append("  ///")
        for p in f.params:
            lines += comment_lines(f"\\param {p.name} {p.doc}", "  ///        ", first="  /// ")
        pairs = [(model.codes["Success"], "done", None)] + [(c, w, None) for c, w in f.all_returns(model.codes)]
        lines.append("  /// \\return the driver's code:")
        lines += returns_doc([(c, w, None) for c, w, _ in pairs])
        params = [f"{p.ctype} {p.name}" for p in f.params]
        lines += wrap(f"  virtual int32_t {f.name}(", params, ") = 0;")
        lines.append("")
    return "\n".join(lines)


def method_doc(model, c, indent="  "):
    lines = comment_lines(sentence(c.brief), f"{indent}/// ")
    lines.append(f"{indent}///")
    for p in c.params:
        direction = "[out]" if p.output else ""
        lines += comment_lines(f"\\param{direction} {p.name} {p.doc}", f"{indent}///        ", first=f"{indent}/// ")
    raised = c.raised(model.codes)
    if raised:
        lines.append(f"{indent}/// \\throws LinkError for the camera's codes (besides the link's own, see the class):")
        lines += returns_doc(raised, indent)
    else:
        lines.append(f"{indent}/// \\throws LinkError for the link's own codes only (see the class)")
    return lines


def camera_methods_header(model):
    lines = [
        "  // The camera methods of CcdLink, one per command of the link, included inside the class",
        "  // (ccdlink/CcdLink.h). Parameters are by reference as the interface declares them: the",
        "  // server role writes a request's inputs into them. The overloads taking const references for",
        "  // the input values only forward.",
        banner("  //", COMMANDS, DRIVER_FUNCTIONS),
        "",
    ]
    for c in model.public_commands:
        lines += method_doc(model, c)
        lines += wrap(f"  void {c.method}(", [p.cpp() for p in c.params], ");")
        if c.params and c.params[-1].optional:
            last = c.params[-1]
            lines.append(f"  /// {c.method} without its {last.name}.")
            lines += wrap(f"  void {c.method}(", [p.cpp() for p in c.params[:-1]], ") {")
            lines.append(f"    {TYPES[last.type]} {last.name} = 0;")
            lines.append(f"    {c.method}({', '.join(p.name for p in c.params)});")
            lines.append("  }")
        if c.const_overload():
            lines.append(f"  /// {c.method} with input values that may be constants.")
            lines += wrap(f"  void {c.method}(", [p.cpp(const=p.input) for p in c.params], ") {")
            for p in c.params:
                if p.input:
                    lines.append(f"    auto {p.name}Copy = {p.name};")
            lines += wrap(f"    {c.method}(", [p.name + ("Copy" if p.input else "") for p in c.params], ");")
            lines.append("  }")
        lines.append("")
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------------
# Outputs: private sources


def command_codes_header(model):
    lines = [
        "#pragma once",
        "// The command codes: the value that travels in intCommand.",
        banner("//", COMMANDS),
        "",
        "#include <cstdint>",
        "",
        "namespace ccdlink {",
        "",
        "/// Command codes: the value that travels in intCommand.",
        "enum enmCommands : int16_t {",
    ]
    lines += [f"  {c.name} = {c.code}," for c in model.commands]
    lines += [
        "};",
        f"inline constexpr int16_t kFirstCommand = {model.commands[0].name};",
        f"inline constexpr int16_t kLastCommand = {model.commands[-1].name};",
        "",
        "}  // namespace ccdlink",
        "",
    ]
    return "\n".join(lines)


def command_rows(model):
    lines = [
        "// The rows of the command table by code, included by commands/CommandTable.h inside namespace",
        "// ccdlink::commands: each command's parameters, accepted codes and call.",
        banner("//", COMMANDS, DRIVER_FUNCTIONS),
        "",
    ]
    private = [c for c in model.commands if not c.public]
    if private:
        lines += ["/// The methods outside the public interface, for the rows: only the server loop calls them.",
                  "struct Dispatch {"]
        for c in private:
            slots = [f"slots.{s}" for s in slots_of(c)]
            lines.append(f"  static void {c.method}(CcdLink& link, ArgumentSlots& slots) {{")
            lines += wrap(f"    link.{c.method}(", slots, ");")
            lines.append("  }")
        lines += ["};", ""]
    lines += ["namespace table {", "", "using enum ParamType;", "using enum Travel;", "using enum Body;", "",
              "// clang-format off"]
    accepted_names = {}
    for c in model.commands:
        key = tuple(a.name for a in c.accepted)
        if key not in accepted_names:
            name = f"kAccept{key[0]}" if len(key) == 1 else f"kAccept{c.method}"
            accepted_names[key] = name
            lines += wrap(f"inline constexpr int32_t {name}[] = {{", [f"ReturnCode::{a}" for a in key], "};")
    lines.append("")
    for c in model.commands:
        if c.params:
            items = [f'{{"{p.name}", {p.type}, {p.travel}}}' for p in c.params]
            lines += wrap(f"inline constexpr Param k{c.method}Params[] = {{", items, "};")
    lines += ["", "using L = CcdLink;", "using S = ArgumentSlots;", "",
              "inline constexpr CommandRow kRows[] = {", "    {},"]
    for c in model.commands:
        fields = [f".code = {c.name}", f'.command = "{c.name}"', f'.method = "{c.method}"', f".body = {c.body}"]
        if c.params:
            fields.append(f".params = k{c.method}Params")
        if c.log is not None:
            fields.append(f".log = {cpp_string(c.log)}")
        fields.append(f".accepted = {accepted_names[tuple(a.name for a in c.accepted)]}")
        if c.public:
            args = ", ".join(f"s.{s}" for s in slots_of(c))
            head = f".invoke = [](L& l, S&{' s' if c.params else ''}) {{ l.{c.method}("
            fields.append("\n".join(wrap(head, [f"s.{s}" for s in slots_of(c)], "); }", columns=COLUMNS - 5)))
        else:
            fields.append(f".invoke = &Dispatch::{c.method}")
        arrays = [p for p in c.params if p.type == "LongArray"]
        if arrays:
            fields.append(f".longArray = &S::{arrays[0].slot}")
        if not c.public:
            fields.append(".callable = false")
        if c.driver is not None:
            fields.append(f'.driver = "{c.driver.name}"')
        if c.values_per_count:
            fields.append(f".valuesPerCount = {c.values_per_count}")
        for i, field in enumerate(fields):
            text = ("    {" if i == 0 else "     ") + field.replace("\n", "\n     ")
            lines.append(text + ("}," if i == len(fields) - 1 else ","))
    lines += ["};", "// clang-format on", "", "}  // namespace table", ""]
    return "\n".join(lines)


def driver_call(c, driver="drv"):
    args = []
    for name, by_reference in c.arguments:
        if name == "Directory":
            args.append("c.mstrDirectory.c_str()")
        else:
            args.append(("&" if by_reference else "") + name)
    return f"{driver}.{c.driver.name}({', '.join(args)})"


def camera_methods_source(model):
    lines = [
        "// The camera methods of CcdLink: each runs its command in the object's role, by the shape of",
        "// its body: the scalar ones through RunCommand, the list and I2C ones through their runners.",
        "// GetAcquiredData and SendAcquiredData are written out in ArrayCommands.cpp.",
        banner("//", COMMANDS, DRIVER_FUNCTIONS),
        "",
        '#include "ccdlink/CcdLink.h"',
        '#include "commands/ArrayCommands.h"',
        '#include "commands/Command.h"',
        "",
        "namespace ccdlink {",
        "",
        "using commands::RunCommand;",
        "using D = CameraDriver;",
        "",
    ]
    runners = {"List": "RunList", "I2CRead": "RunI2CRead", "I2CWrite": "RunI2CWrite"}
    for c in model.commands:
        if c.hand_written:
            continue
        lines += wrap(f"void CcdLink::{c.method}(", [p.cpp() for p in c.params], ") {")
        if c.scalar:
            uses_directory = any(name == "Directory" for name, _ in c.arguments)
            context = "c" if uses_directory else "Commands()"
            if uses_directory:
                lines.append("  commands::CommandContext& c = Commands();")
            capture = "&c" if uses_directory and not any(n != "Directory" for n, _ in c.arguments) else (
                "&" if c.arguments else "")
            one = f"  const auto call = [{capture}](D& drv) {{ return {driver_call(c)}; }};"
            if len(one) <= COLUMNS:
                lines.append(one)
            else:
                lines.append(f"  const auto call = [{capture}](D& drv) {{")
                items = [a for a in driver_call(c)[len(f"drv.{c.driver.name}("):-1].split(", ")]
                lines += wrap(f"    return drv.{c.driver.name}(", items, ");")
                lines.append("  };")
            lines += wrap(f"  RunCommand<{c.name}>(", [context, "call"] + [p.name for p in c.params], ");")
        else:
            items = ["Commands()", c.name, f"&D::{c.driver.name}"] + [p.name for p in c.params]
            lines += wrap(f"  commands::{runners[c.body]}(", items, ");")
        lines += ["}", ""]
    lines += ["}  // namespace ccdlink", ""]
    return "\n".join(lines)


def parameter_texts(model):
    lines = [
        "// The texts of the parameter codes after the commands that give them a text of their own:",
        "// {code, command, text}, included by errors/Errors.cpp.",
        banner("//", COMMANDS),
    ]
    rows = []
    for c in model.commands:
        for position, p in enumerate(c.params[: len(PARAMETER_CODES)]):
            if p.invalid:
                rows.append((model.codes[PARAMETER_CODES[position]].number, c.code, c.name, p.invalid))
    for number, _, name, text in sorted(rows):
        lines.append(f"{{{number}, {name}, {cpp_string(text)}}},")
    lines.append("")
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------------
# Outputs: the Python bindings


def python_signature(c):
    args = []
    for p in c.params:
        if not p.input and not (p.array and p.travel == "Out"):
            continue
        if p.type == "Text":
            args.append(f"{p.name}=''")
        elif p.array and p.travel == "Out":
            args.append(f"{p.name}=None")
        elif p.default is not None:
            args.append(f"{p.name}={p.default}")
        else:
            args.append(p.name)
    outputs = [p.name for p in c.params if p.output]
    result = "" if not outputs else " -> " + (outputs[0] if len(outputs) == 1 else f"({', '.join(outputs)})")
    return f"{c.method}({', '.join(args)}){result}"


PYTHON_SHAPE_DOCS = {
    ("ByteArray", "Out"): "a bytearray (or other writable buffer), overwritten whole and returned; or a length, "
                          "or None for {count}: a new bytes object of that length is returned",
    ("ByteArray", "In"): "bytes, a bytearray or a sequence of byte values",
    ("LongArray", "In"): "a sequence or an array of integers",
}


def python_doc(model, c):
    sections = [python_signature(c), sentence(c.brief)]
    count = next((p.name for p in c.params if p.type == "Long" and p.travel == "In"), "the count")
    params = []
    for p in c.params:
        doc = p.doc
        shape = PYTHON_SHAPE_DOCS.get((p.type, p.travel))
        if shape:
            doc = f"{doc}; {shape.format(count=count)}"
        params.append(f"{p.name}: {doc}")
    if params:
        sections.append("\n".join(params))
    raised = c.raised(model.codes)
    if raised:
        lines = ["Raises ccdlink.LinkError for the camera's codes (besides the link's own):"]
        for code, when, text in raised:
            lines.append(f'  {code.number} "{text}": {when}' if when else f'  {code.number} "{text}"')
        sections.append("\n".join(lines))
    return "\n\n".join(sections)


def python_binding(model, c):
    params, pre, call, outputs, pyargs = ["PyLink& s"], [], [], [], []
    for p in c.params:
        if p.travel == "In" and p.type == "Long":
            params.append(f"int32_t {p.name}")
            call.append(p.name)
        elif p.travel == "In" and p.type == "Single":
            params.append(f"float {p.name}")
            call.append(p.name)
        elif p.travel == "In" and p.type == "Byte":
            params.append(f"long long {p.name}")
            pre.append(f'uint8_t {p.name}Value = ByteValue({p.name}, "{p.name}");')
            call.append(f"{p.name}Value")
        elif p.type == "Text":
            params.append(f"std::string {p.name}")
            pre.append(f'{p.name} = TextArgument(std::move({p.name}), "{p.name}");')
            call.append(p.name)
        elif p.travel == "In" and p.type == "LongArray":
            params.append(f"py::object {p.name}")
            pre.append(f'BoundedArray<int32_t> {p.name}Values = LongArrayOf({p.name}, "{p.name}");')
            call.append(f"{p.name}Values")
        elif p.travel == "In" and p.type == "ByteArray":
            params.append(f"py::object {p.name}")
            pre.append(f'BoundedArray<uint8_t> {p.name}Bytes = ByteArrayOf({p.name}, "{p.name}");')
            call.append(f"{p.name}Bytes")
        elif p.travel == "Out" and p.type == "ByteArray":
            params.append(f"py::object {p.name}")
            count = next(q.name for q in c.params if q.type == "Long" and q.travel == "In")
            pre.append(f'ByteRoom {p.name}Room({p.name}, {count}, "{p.name}");')
            call.append(f"{p.name}Room.bytes")
            outputs.append(f"{p.name}Room.Result()")
        elif p.travel in ("Out", "Status") and p.type in ("Long", "Single"):
            pre.append(f"{TYPES[p.type]} {p.name} = 0;")
            call.append(p.name)
            outputs.append(p.name)
        else:
            raise ListError(f"{COMMANDS}: {c.method}: no Python binding for a {p.type} that travels {p.travel}")
        if p.input or (p.array and p.travel == "Out"):
            arg = f'py::arg("{p.name}")'
            if p.type == "Text":
                arg += " = std::string()"
            elif p.array and p.travel == "Out":
                arg += " = py::none()"
            elif p.default is not None:
                arg += f" = {p.default}"
            pyargs.append(arg)
    lines = ["  cls.def("]
    returns_object = any(o.endswith("Result()") for o in outputs)
    if not pre and not outputs:
        lam = f"[]({', '.join(params)}) {{ s.Run(kExchange, [&](CcdLink& l) {{ l.{c.method}({', '.join(call)}); }}); }}"
        one = f'      "{c.method}", {lam}, {", ".join(pyargs + [f"k{c.method}Doc"])});'
        if len(one) <= COLUMNS:
            return lines + [one]
        if len(lam) + 7 <= COLUMNS:
            return lines + [f'      "{c.method}",', f"      {lam},"] + wrap("      ", pyargs + [f"k{c.method}Doc"], ");")
    lines.append(f'      "{c.method}",')
    lines += wrap("      [](", params, ")" + (" -> py::object" if returns_object else "") + " {")
    lines += [f"        {x}" for x in pre]
    run = f"        s.Run(kExchange, [&](CcdLink& l) {{ l.{c.method}({', '.join(call)}); }});"
    if len(run) > COLUMNS:
        lines += ["        s.Run(kExchange, [&](CcdLink& l) {"]
        lines += wrap(f"          l.{c.method}(", call, ");")
        lines += ["        });"]
    else:
        lines.append(run)
    if len(outputs) == 1:
        lines.append(f"        return {outputs[0]};")
    elif outputs:
        lines += wrap("        return py::make_tuple(", outputs, ");")
    lines.append("      },")
    lines += wrap("      ", pyargs + [f"k{c.method}Doc"], ");")
    return lines


def python_bindings(model):
    lines = [
        "// The camera methods of the Python class CcdLink, included by python/src/Module.cpp after its",
        "// helpers: inputs are arguments, outputs are returned (one value, or a tuple in parameter",
        "// order). A method with a hand-written body has a hand-written binding, Bind<Method>.",
        banner("//", COMMANDS, DRIVER_FUNCTIONS),
        "",
    ]
    for c in model.public_commands:
        if c.hand_written:
            continue
        doc = python_doc(model, c)
        head = f"constexpr const char* k{c.method}Doc ="
        if len(head) + 4 + len(doc.splitlines()[0]) > COLUMNS:
            lines += [head, f'    R"({doc})";']
        else:
            lines.append(f'{head} R"({doc})";')
    lines += ["", "void BindCameraMethods(py::class_<PyLink>& cls) {"]
    for c in model.public_commands:
        if c.hand_written:
            lines.append(f"  Bind{c.method}(cls);")
        else:
            lines += python_binding(model, c)
    lines += ["}", ""]
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------------
# Outputs: the fuzz client and the simulated camera's DLL


def fuzz_client_calls(model):
    lines = [
        "// The fuzz client's calls, one per method of the public interface, in code order: inputs from",
        "// the fuzz input, scalar outputs into Outputs, arrays with lower bounds and sizes from the input.",
        "// Included by fuzz/ClientCalls.h; a method with a hand-written body has a hand-written call,",
        "// Fuzz<Method>.",
        banner("//", COMMANDS),
        "",
        "inline const ClientCall kClientCalls[] = {",
    ]
    for c in model.public_commands:
        if c.hand_written:
            lines.append(f"    {{{c.name}, &Fuzz{c.method}}},")
            continue
        body, call, kept = [], [], []
        longs = singles = 0
        uses_in = False
        for p in c.params:
            uses_in = uses_in or p.input and p.type != "Text"
            if p.travel == "In" and p.type == "Long":
                body.append(f"int32_t {p.name} = Arg(in);")
                if p.by_reference_in_call:
                    kept.append((longs, p.name))
                    call.append(f"o.l[{longs}]")
                    longs += 1
                else:
                    call.append(p.name)
            elif p.travel == "In" and p.type == "Single":
                body.append(f"float {p.name} = static_cast<float>(Arg(in));")
                call.append(p.name)
            elif p.travel == "In" and p.type == "Byte":
                body.append(f"uint8_t {p.name} = in.Byte();")
                call.append(p.name)
            elif p.type == "Text":
                body.append(f'std::string {p.name} = "dir";')
                call.append(p.name)
            elif p.type == "LongArray":
                uses_in = True
                body.append(f"BoundedArray<int32_t> {p.name} = SomeLongs(in);")
                call.append(p.name)
            elif p.type == "ByteArray":
                uses_in = True
                body.append(f"BoundedArray<uint8_t> {p.name} = SomeBytes(in);")
                call.append(p.name)
            elif p.type == "Long":
                call.append(f"o.l[{longs}]")
                longs += 1
            elif p.type == "Single":
                call.append(f"o.f[{singles}]")
                singles += 1
        if kept:
            body.append("// Inputs that the server's driver writes: a client keeps them as given.")
            body += wrap("KeptInputs kept(o, {", [f"{{{i}, {name}}}" for i, name in kept], "});")
        uses_o = any(x.startswith("o.") for x in call)
        signature = f"[](CcdLink& c, fuzz::Reader&{' in' if uses_in else ''}, Outputs&{' o' if uses_o else ''})"
        invoke = f"c.{c.method}({', '.join(call)});"
        if not body and len(f"    {{{c.name}, {signature} {{ {invoke} }}}},") <= COLUMNS:
            lines.append(f"    {{{c.name}, {signature} {{ {invoke} }}}},")
            continue
        if not body and len(f"     {signature} {{ {invoke} }}}},") <= COLUMNS:
            lines += [f"    {{{c.name},", f"     {signature} {{ {invoke} }}}},"]
            continue
        lines.append(f"    {{{c.name},")
        lines.append(f"     {signature} {{")
        lines += [f"       {x}" for x in body]
        lines.append(f"       {invoke}")
        lines.append("     }},")
    lines += ["};", ""]
    return "\n".join(lines)


def simcam_def(model):
    lines = [
        "; The exports of the simulated camera's DLL: the driver's functions under their plain names.",
        banner(";", DRIVER_FUNCTIONS),
        "EXPORTS",
    ]
    lines += [f"  {f.name}" for f in model.functions]
    lines.append("")
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------------
# Outputs: the C interface (include/ccdlink/ccdlink_c.h includes the header; capi/ builds the
# library from the sources and export lists)

C_METHODS_HEADER = "include/ccdlink/ccdlink_c_methods.h"
C_SCALARS = {"Long": "int32_t", "Single": "float", "Byte": "uint8_t"}
C_ELEMENTS = {"LongArray": "int32_t", "ByteArray": "uint8_t"}
# The C interface's own numbers that a camera function returns besides the codes.
C_ARRAY_IN_DOC = ("5 when {name} is NULL with a length, or its length is negative; 9 when it has no elements (nothing "
                  "is sent)")
C_ARRAY_OUT_DOC = "5 when {name} is NULL with a length, or its length is negative; 9 when it has no elements"
C_PIECES_DOC = ("5 when {name} is NULL with a length, its length is negative, or {count} is below 1; 9 when it holds "
                "fewer than {count} values (nothing is sent)")


def c_name(c):
    return f"ccdlink_{c.method}"


def c_params(c):
    """The C parameters of a camera method after the link, as (C type, name): inputs by value,
    outputs through pointers, an array as a pointer and its length in elements."""
    out = []
    for p in c.params:
        if p.type in C_SCALARS and p.travel == "In":
            out.append((C_SCALARS[p.type], p.name))
        elif p.type in ("Long", "Single") and p.travel in ("Out", "Status"):
            out.append((C_SCALARS[p.type] + "*", p.name))
        elif p.type == "Text" and p.travel in ("In", "None"):
            out.append(("const char*", p.name))
        elif p.array and p.travel in ("In", "Out", "Pieces"):
            const = "const " if p.travel == "In" else ""
            out += [(f"{const}{C_ELEMENTS[p.type]}*", p.name), ("int32_t", f"{p.name}Length")]
        else:
            raise ListError(f"{COMMANDS}: {c.method}: no C function for a {p.type} that travels {p.travel}")
    if any(p.travel == "Pieces" for p in c.params) and pieces_count(c) is None:
        raise ListError(f"{COMMANDS}: {c.method}: an array fetched in pieces needs a Long input that counts it")
    return out


def pieces_count(c):
    """The input that counts the values of an array fetched in pieces."""
    return next((p for p in c.params if p.type == "Long" and p.travel == "In"), None)


def c_code_macro(name):
    """TemperatureStabilized -> CCDLINK_CODE_TEMPERATURE_STABILIZED, I2CTimeout -> CCDLINK_CODE_I2C_TIMEOUT."""
    snake = re.sub(r"(?<=[a-z])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])|(?<=[0-9])(?=[A-Z][a-z])", "_", name)
    return "CCDLINK_CODE_" + snake.upper()


def c_number(code):
    """The number of a coded error as the programs print it: 0x80044E62."""
    return f"0x{(code.number + 0x80040000) & 0xFFFFFFFF:08X}"


def c_doc(model, c):
    lines = ["/**"]
    lines += comment_lines(sentence(c.brief), " * ")
    lines.append(" *")
    for p in c.params:
        doc = p.doc
        if p.travel in ("Out", "Status") and not p.array:
            doc = f"[out] {doc}" + ("; may be NULL" if p.optional else "")
        elif p.array:
            doc = f"{'[out] ' if p.output else ''}{doc}; {p.name}Length: its length in elements"
        lines += comment_lines(f"@param {p.name} {doc}", " *        ", first=" * ")
    lines.append(" * @return 0, or the number of an error:")
    for code, when, text in c.raised(model.codes):
        item = f'{c_number(code)} ({code.number}) "{text}"' + (f": {when}" if when else "")
        lines += comment_lines(item, " *           ", first=" *         - ")
    for p in c.params:
        if p.array:
            form = C_PIECES_DOC if p.travel == "Pieces" else C_ARRAY_IN_DOC if p.travel == "In" else C_ARRAY_OUT_DOC
            count = pieces_count(c)
            lines += comment_lines(form.format(name=p.name, count=count.name if count else ""), " *           ",
                                   first=" *         - ")
    link_codes = [("NoResponse", "no reply within ResponseTimeout, or the connection is gone"),
                  ("BadResponse", "a reply of the wrong size or command")]
    if any(p.travel == "Pieces" for p in c.params):
        link_codes.append(("DataAccessError", "a piece outside the image that the server stores"))
    for name, when in link_codes:
        code = model.codes[name]
        lines += comment_lines(f'{c_number(code)} ({code.number}) "{code.text}": {when}', " *           ",
                               first=" *         - ")
    lines.append(" *         - 5 from a callback of the link, or while it serves on another thread (see ccdlink_c.h)")
    lines.append(" */")
    return lines


def c_prototype(c, end=";"):
    params = [f"{t} {n}" for t, n in [("ccdlink_t*", "link")] + c_params(c)]
    return wrap(f"CCDLINK_API int32_t CCDLINK_CALL {c_name(c)}(", params, ")" + end)


def c_methods_header(model):
    lines = [
        "/*",
        " * The camera methods of the C interface, one function per method of the class, in the order of",
        " * their command codes, and the names of the return codes. Included by ccdlink/ccdlink_c.h, which",
        " * defines the handle, the macros and the rules that every function keeps.",
    ]
    lines += comment_lines(banner("", COMMANDS, DRIVER_FUNCTIONS).strip(), " * ")
    lines += [
        " */",
        "#ifndef CCDLINK_CCDLINK_C_METHODS_H",
        "#define CCDLINK_CCDLINK_C_METHODS_H",
        "",
        '#include "ccdlink/ccdlink_c.h"',
        "",
        "/* The return codes of the camera and of the link. A coded error's number is the code plus",
        "   CCDLINK_CODED_ERROR_BASE. */",
    ]
    width = max(len(c_code_macro(name)) for name in model.codes)
    for name, code in model.codes.items():
        lines.append(f"#define {c_code_macro(name).ljust(width)} {code.number}")
    lines += ["", "#ifdef __cplusplus", 'extern "C" {', "#endif", ""]
    for c in model.public_commands:
        lines += c_doc(model, c)
        lines += c_prototype(c)
        lines.append("")
    lines += ["#ifdef __cplusplus", "}", "#endif", "", "#endif /* CCDLINK_CCDLINK_C_METHODS_H */", ""]
    return "\n".join(lines)


def c_shim_body(c):
    """The statements that run one camera method on the class, inside capi::Call."""
    before, call, after = [], [], []
    for p in c.params:
        if p.type in C_SCALARS and p.travel == "In":
            call.append(p.name)  # a C parameter is a variable of the function's own
        elif p.travel in ("Out", "Status"):
            if p.array:
                before.append(f'BoundedArray<{C_ELEMENTS[p.type]}> {p.name}Room = capi::ArrayRoom({p.name}, '
                              f'{p.name}Length, "{p.name}");')
                call.append(f"{p.name}Room")
                after.append(f"capi::CopyOut({p.name}Room, {p.name});")
            else:
                before.append(f"{C_SCALARS[p.type]} {p.name}Value = 0;")
                call.append(f"{p.name}Value")
                after.append(f"capi::Put({p.name}, {p.name}Value);")
        elif p.type == "Text":
            before.append(f"std::string {p.name}Text = capi::Text({p.name});")
            call.append(f"{p.name}Text")
        elif p.travel == "In":
            before.append(f'BoundedArray<{C_ELEMENTS[p.type]}> {p.name}Values = capi::ArrayIn({p.name}, '
                          f'{p.name}Length, "{p.name}");')
            call.append(f"{p.name}Values")
        else:  # Pieces
            count = pieces_count(c)
            before.append(f'std::span<int32_t> {p.name}Span = capi::PiecesRoom({p.name}, {p.name}Length, "{p.name}", '
                          f'{count.name}, "{count.name}");')
            call.append(f"{p.name}Span")
    body = [f"    {x}" for x in before]
    body += wrap(f"    l.{c.method}(", call, ");")
    body += [f"    {x}" for x in after]
    return body


def c_methods_source(model):
    lines = [
        "// The camera methods of the C interface: each runs its method on the link's object through",
        "// capi::Call, which turns whatever the class raises into the error's number (capi/CApi.h).",
        banner("//", COMMANDS, DRIVER_FUNCTIONS),
        "",
        '#include "CApi.h"',
        "",
        "using ccdlink::BoundedArray;",
        "using ccdlink::CcdLink;",
        "namespace capi = ccdlink::capi;",
        "",
        'extern "C" {',
        "",
    ]
    for c in model.public_commands:
        lines += c_prototype(c, " {")
        body = c_shim_body(c)
        one = f"  return capi::Call(link, [&](CcdLink& l) {{ {body[0].strip()} }});"
        if len(body) == 1 and len(one) <= COLUMNS:
            lines.append(one)
        else:
            lines.append("  return capi::Call(link, [&](CcdLink& l) {")
            lines += body
            lines.append("  });")
        lines += ["}", ""]
    lines += ['}  // extern "C"', ""]
    return "\n".join(lines)


def c_exports(model):
    """Every function of the C interface, hand-written and made, as (name, bytes of arguments)."""
    out = [(f.name, 4 * len(f.types)) for f in model.c_functions]
    out += [(c_name(c), 4 * (1 + len(c_params(c)))) for c in model.public_commands]
    return out


def c_def(model):
    lines = [
        "; The exports of the C interface's DLL, ccdlink_c.dll: every function of ccdlink_c.h and",
        "; ccdlink_c_methods.h, under its plain name.",
        banner(";", C_HEADER, COMMANDS),
        "LIBRARY ccdlink_c.dll",
        "EXPORTS",
    ]
    lines += [f"  {name}" for name, _ in c_exports(model)]
    lines.append("")
    return "\n".join(lines)


def c_def_x86(model):
    lines = [
        "; The exports of the 32-bit ccdlink_c.dll as its __stdcall functions are named inside, NAME@BYTES:",
        "; linked with --kill-at, the DLL exports them under their plain names, and the import libraries",
        "; made from this file (the MinGW and the MSVC one) map each decorated name to its plain one.",
        banner(";", C_HEADER, COMMANDS),
        "LIBRARY ccdlink_c.dll",
        "EXPORTS",
    ]
    lines += [f"  {name}@{size}" for name, size in c_exports(model)]
    lines.append("")
    return "\n".join(lines)


def c_version_script(model):
    lines = ["/* The symbols of libccdlink_c.so: the C interface's functions, in one version; nothing else."]
    lines += comment_lines(banner("", C_HEADER, COMMANDS).strip() + " */", "   ")
    lines += ["CCDLINK_C_1 {", "  global:"]
    lines += [f"    {name};" for name, _ in c_exports(model)]
    lines += ["  local:", "    *;", "};", ""]
    return "\n".join(lines)


# Every output: its path under --out and the function that makes its text.
OUTPUTS = {
    "include/ccdlink/DriverFunctions.h": driver_functions_header,
    "include/ccdlink/CameraDriverFunctions.inc": camera_driver_functions,
    "include/ccdlink/CcdLinkCameraMethods.inc": camera_methods_header,
    "src/protocol/CommandCodes.h": command_codes_header,
    "src/commands/CommandRows.inc": command_rows,
    "src/commands/CameraMethods.cpp": camera_methods_source,
    "src/errors/ParameterTexts.inc": parameter_texts,
    "python/CameraMethods.inc": python_bindings,
    "fuzz/ClientCalls.inc": fuzz_client_calls,
    "sim/ccdlink_simcam.def": simcam_def,
    C_METHODS_HEADER: c_methods_header,
    "capi/CameraMethods.cpp": c_methods_source,
    "capi/ccdlink_c.def": c_def,
    "capi/ccdlink_c_x86.def": c_def_x86,
    "capi/ccdlink_c.map": c_version_script,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", type=Path, help="the source tree")
    parser.add_argument("--out", type=Path, help="the folder of the outputs")
    parser.add_argument("--list-outputs", action="store_true", help="print the outputs' paths under --out")
    args = parser.parse_args()
    if args.list_outputs:
        print("\n".join(OUTPUTS))
        return 0
    if args.source is None or args.out is None:
        parser.error("--source and --out are needed")
    try:
        model = read_model(args.source)
        texts = {path: make(model) for path, make in OUTPUTS.items()}
    except (ListError, tomllib.TOMLDecodeError, KeyError) as e:
        what = f"missing field {e}" if isinstance(e, KeyError) else str(e)
        print(f"generate.py: {what}", file=sys.stderr)
        return 1
    for path, text in texts.items():
        target = args.out / path
        if target.exists() and target.read_text() == text:
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
