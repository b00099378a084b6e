#!/usr/bin/env python3
"""Doxygen's input filter for the public headers: prints a header with each generated include
that stands inside a class (ccdlink/*.inc, the declarations made from the command and
driver-function lists) replaced by that file's text, so that the reference shows those
declarations where the compiler sees them: as members of their class. Likewise the return
codes' constants, which their table (CCDLINK_RETURN_CODES) makes, are shown each with its text.

    doxygen_filter.py GENERATED_INCLUDE_DIR HEADER
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"(ccdlink/[^"]+\.inc)"\s*$')
CODE = re.compile(r'X\((\w+), (\d+), "((?:[^"\\]|\\.)*)"\)')
CONSTANTS = re.compile(r'^\s*CCDLINK_RETURN_CODES\(CCDLINK_RETURN_CODE_CONSTANT\)\s*$')


def main():
    generated, header = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    text = header.read_text(encoding="utf-8")
    codes = CODE.findall(text)
    for line in text.splitlines():
        match = INCLUDE.match(line)
        if CONSTANTS.match(line) and codes:
            for name, number, description in codes:
                sys.stdout.write(f'  /// {number}: "{description}"\n  static constexpr int32_t {name} = {number};\n')
        elif match and (generated / match.group(1)).is_file():
            sys.stdout.write((generated / match.group(1)).read_text(encoding="utf-8"))
        else:
            sys.stdout.write(line + "\n")


if __name__ == "__main__":
    main()
