"""The C library's export list, read from the built library by the binary tools: exactly the
functions that the two C headers declare, one per camera method of the command list among them,
and nothing else; and what the library needs: system libraries only. With --readme, also the
README's tables of the functions: each function once, with the header's parameters.

    exports_test.py --library FILE --tool NM_OR_OBJDUMP --headers H... --commands Commands.toml
                    [--readme README.md]

A .so is read with nm -D and objdump -p (its SONAME, its symbol version, its NEEDED libraries);
a .dll with objdump -p (its export table and the DLLs it imports).
"""

import argparse
import re
import subprocess
import sys
import tomllib
from pathlib import Path

# What a program may need on any Linux or Windows computer, besides this library.
LINUX_SYSTEM = re.compile(r"(libc|libm|libgcc_s|libstdc\+\+|ld-linux[-\w]*|libpthread|libdl|librt|lib(a|ub|t)san)"
                          r"\.so(\.\d+)*")
WINDOWS_SYSTEM = {"kernel32.dll", "ws2_32.dll", "mswsock.dll", "msvcrt.dll", "advapi32.dll", "user32.dll",
                  "ntdll.dll", "bcrypt.dll", "shell32.dll", "ole32.dll", "iphlpapi.dll", "ucrtbase.dll"}


def prototypes(headers):
    """Every function the headers declare: its name and its parameters as written."""
    found = []
    for header in headers:
        text = re.sub(r"/\*.*?\*/", " ", Path(header).read_text(), flags=re.S)
        for name, params in re.findall(r"CCDLINK_API\s[^;{}()]*?\bCCDLINK_CALL\s+(\w+)\s*\(([^()]*)\)", text):
            found.append((name, " ".join(params.split())))
    return found


def readme_faults(readme, declared):
    """The README's rows `| `name` | `parameters` ... |`: the camera functions' parameters after the
    link, the others' all of them."""
    rows = re.findall(r"^\| `(ccdlink_\w+)` \| (?:`([^`]*)`)?[^|]*\|$", Path(readme).read_text(), flags=re.M)
    faults = []
    listed = [name for name, _ in rows]
    for name in sorted({n for n in listed if listed.count(n) > 1}):
        faults.append(f"README lists {name} twice")
    params = dict(rows)
    for name, written in declared:
        if name not in params:
            faults.append(f"README does not list {name}")
            continue
        after_link = written.removeprefix("ccdlink_t* link").removeprefix(", ")
        if params[name] not in (written, after_link):
            faults.append(f"README gives {name} the parameters `{params[name]}`, the header `{written}`")
    undeclared = set(listed) - {name for name, _ in declared}
    faults += [f"README lists {name}, which the headers do not declare" for name in sorted(undeclared)]
    return faults


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def so_facts(library, nm):
    exports = [line.split()[-1].split("@")[0] for line in run(nm, "-D", "--defined-only", library).splitlines()]
    objdump = nm.replace("nm", "objdump") if "nm" in Path(nm).name else "objdump"
    dynamic = run(objdump, "-p", library)
    symbols = run(objdump, "-T", library)
    versions = {m.group(2): m.group(1) for m in re.finditer(r"\s(\S+)\s+(ccdlink_\w+)$", symbols, flags=re.M)}
    soname = re.search(r"SONAME\s+(\S+)", dynamic)
    needed = re.findall(r"NEEDED\s+(\S+)", dynamic)
    # The version node itself is an absolute symbol of the same name.
    return [e for e in exports if e != "CCDLINK_C_1"], needed, soname.group(1) if soname else None, versions


def dll_facts(library, objdump):
    text = run(objdump, "-p", library)
    table = text.split("[Ordinal/Name Pointer] Table", 1)
    exports = re.findall(r"^\s+\[\s*\d+\]\s+(\S+)\s*$", table[1], flags=re.M) if len(table) == 2 else []
    imports = re.findall(r"DLL Name:\s+(\S+)", text)
    return exports, imports


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--tool", required=True, help="nm for a .so, objdump for a .dll")
    parser.add_argument("--headers", nargs="+", required=True)
    parser.add_argument("--commands", required=True)
    parser.add_argument("--readme")
    args = parser.parse_args()
    failures = []

    declared = prototypes(args.headers)
    names = [name for name, _ in declared]
    if args.readme:
        failures += readme_faults(args.readme, declared)
    commands = tomllib.loads(Path(args.commands).read_text())["command"]
    methods = [f"ccdlink_{c['method']}" for c in commands if c.get("public", True)]
    missing_methods = sorted(set(methods) - set(names))
    if missing_methods:
        failures.append(f"camera methods without a C function: {missing_methods}")

    if args.library.endswith(".dll"):
        exports, needs = dll_facts(args.library, args.tool)
        foreign = sorted(d for d in needs if d.lower() not in WINDOWS_SYSTEM)
    else:
        exports, needs, soname, versions = so_facts(args.library, args.tool)
        foreign = sorted(d for d in needs if not LINUX_SYSTEM.fullmatch(d))
        if soname != "libccdlink_c.so.1":
            failures.append(f"SONAME {soname}, not libccdlink_c.so.1")
        unversioned = sorted(n for n in exports if versions.get(n) != "CCDLINK_C_1")
        if unversioned:
            failures.append(f"exports without the version CCDLINK_C_1: {unversioned}")
        print(f"SONAME {soname}; every export of version CCDLINK_C_1")

    print(f"{len(exports)} exports: {len(names) - len(methods)} of ccdlink_c.h, {len(methods)} camera methods "
          f"({len(methods)} public commands of {len(commands)} in the command list)")
    print("needs:", ", ".join(needs))
    not_ours = sorted(e for e in exports if not e.startswith("ccdlink_"))
    if not_ours:
        failures.append(f"{len(not_ours)} exports that are no ccdlink_ name, such as {not_ours[:5]}")
    if sorted(exports) != sorted(names):
        failures.append(f"exported but not declared: {sorted(set(exports) - set(names))}; "
                        f"declared but not exported: {sorted(set(names) - set(exports))}")
    if len(set(exports)) != len(exports):
        failures.append("a name is exported twice")
    if foreign:
        failures.append(f"needs libraries that are not the system's: {foreign}")
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
