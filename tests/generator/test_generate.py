"""cmake/generate.py on the project's lists and on lists with one fault each: the lists make every
output, a second run rewrites none, and each fault is refused with a message that names it."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
SCRIPT = SOURCE / "cmake" / "generate.py"
INPUTS = ("src/commands/Commands.toml", "src/driver/DriverFunctions.toml", "include/ccdlink/ReturnCodes.h",
          "include/ccdlink/ccdlink_c.h")

# (file, text, replacement, what the message says)
FAULTS = [
    ("src/commands/Commands.toml", 'call = "GetStatus(&lngStatus)"', 'call = "GetStatus(&lngState)"',
     "the call names 'lngState', which is no parameter of GetStatus"),
    ("src/commands/Commands.toml", 'call = "GetStatus(&lngStatus)"', 'call = "GetStatus(lngStatus)"',
     "argument lngStatus does not fit GetStatus's int32_t* status"),
    ("src/commands/Commands.toml", 'call = "GetStatus(&lngStatus)"', 'call = "GetStatus()"',
     "GetStatus takes 1 arguments, the call gives 0"),
    ("src/commands/Commands.toml", 'call = "GetStatus(&lngStatus)"', 'call = "GetStatuses(&lngStatus)"',
     "GetStatuses is not in src/driver/DriverFunctions.toml"),
    ("src/commands/Commands.toml", 'call = "GetDetector(&lngXPixels, &lngYPixels)"',
     'call = "GetDetector(&lngXPixels, &lngXPixels)"', "the output lngYPixels is not written by the call"),
    ("src/commands/Commands.toml", "code = 2\n", "code = 3\n", "the codes run from 1 without gaps"),
    ("src/commands/Commands.toml", 'name = "mCOOLERON"', 'name = "mCOOLEROFF"',
     "name mCOOLEROFF stands in more than one command"),
    ("src/commands/Commands.toml", '{ name = "lngStatus", type = "Long", travel = "Out"',
     '{ name = "lngStatus", type = "Long", travel = "Outward"', "travel 'Outward' is none of"),
    ("src/commands/Commands.toml", 'body = "list"', 'body = "lists"', "body 'lists' is none of"),
    ("src/commands/Commands.toml", 'body = "i2c-write"', 'body = "scalar"',
     "a scalar body takes Long and Single parameters that travel, and one Text that does not: bytAddress"),
    ("src/commands/Commands.toml", 'accepted = ["Success", "Idle"]', 'accepted = ["Success", "Idel"]',
     "accepted names a code that is not in"),
    ("src/commands/Commands.toml", 'slot = "mlngArgTrackArray"', 'slot = "mlngArgTracks"',
     "slot 'mlngArgTracks' is none of"),
    ("src/commands/Commands.toml", 'brief = "Whether an acquisition is under way."\n', "",
     "missing field 'brief'"),
    ("src/driver/DriverFunctions.toml", '"Idle: no acquisition was under way"', '"Idel: no acquisition was under way"',
     "'Idel' is no return code"),
    ("src/driver/DriverFunctions.toml", 'type = "int32_t*", doc = "receives the number"',
     'type = "long*", doc = "receives the number"', "type 'long*' is not a C type of the driver"),
    ("src/driver/DriverFunctions.toml", "[[function]]\nname = \"CoolerOFF\"", "[[function]\nname = \"CoolerOFF\"",
     "generate.py:"),
    ("include/ccdlink/ccdlink_c.h", "CCDLINK_CALL ccdlink_version(void)", "CCDLINK_CALL version(void)",
     "version is no ccdlink_ name"),
    ("include/ccdlink/ccdlink_c.h", "CCDLINK_CALL ccdlink_DoEvents(", "CCDLINK_CALL ccdlink_GetStatus(",
     "ccdlink_GetStatus is a camera method's name"),
]

# A command that the list gains: the C interface has its function, and both export lists its name.
NEW_COMMAND = """
[[command]]
code = 42
name = "mGETFANSTATE"
method = "GetFanState"
brief = "Whether the fan runs."
log = "GetFanState"
body = "scalar"
call = "GetStatus(&lngState)"
params = [
  { name = "lngState", type = "Long", travel = "Out", doc = "0 off, 1 on" },
]
"""


def run(source, out):
    return subprocess.run([sys.executable, str(SCRIPT), "--source", str(source), "--out", str(out)],
                          capture_output=True, text=True, timeout=60)


class Generate(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="ccdlink-generate-"))
        for name in INPUTS:
            (self.dir / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(SOURCE / name, self.dir / name)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_the_lists_make_every_output_and_a_second_run_rewrites_none(self):
        listed = subprocess.run([sys.executable, str(SCRIPT), "--list-outputs"], capture_output=True, text=True,
                                check=True).stdout.split()
        self.assertIn("include/ccdlink/CcdLinkCameraMethods.inc", listed)
        first = run(self.dir, self.dir / "out")
        self.assertEqual(first.returncode, 0, first.stderr)
        made = sorted(str(p.relative_to(self.dir / "out")) for p in (self.dir / "out").rglob("*") if p.is_file())
        self.assertEqual(made, sorted(listed))
        times = {p: os.stat(self.dir / "out" / p).st_mtime_ns for p in listed}
        again = run(self.dir, self.dir / "out")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(times, {p: os.stat(self.dir / "out" / p).st_mtime_ns for p in listed})
        for p in listed:
            self.assertIn("Generated by cmake/generate.py", (self.dir / "out" / p).read_text(), p)

    def test_a_new_command_reaches_the_c_interface_without_a_hand_written_line(self):
        commands = self.dir / "src/commands/Commands.toml"
        commands.write_text(commands.read_text() + NEW_COMMAND)
        result = run(self.dir, self.dir / "out")
        self.assertEqual(result.returncode, 0, result.stderr)
        out = self.dir / "out"
        self.assertIn("CCDLINK_API int32_t CCDLINK_CALL ccdlink_GetFanState(ccdlink_t* link, int32_t* lngState);",
                      (out / "include/ccdlink/ccdlink_c_methods.h").read_text())
        self.assertIn("l.GetFanState(lngStateValue);", (out / "capi/CameraMethods.cpp").read_text())
        self.assertIn("  ccdlink_GetFanState\n", (out / "capi/ccdlink_c.def").read_text())
        self.assertIn("  ccdlink_GetFanState@8\n", (out / "capi/ccdlink_c_x86.def").read_text())
        self.assertIn("    ccdlink_GetFanState;\n", (out / "capi/ccdlink_c.map").read_text())

    def test_a_fault_in_a_list_is_refused_with_what_it_is(self):
        for name, text, replacement, message in FAULTS:
            with self.subTest(message):
                original = (SOURCE / name).read_text()
                self.assertIn(text, original)
                (self.dir / name).write_text(original.replace(text, replacement, 1))
                result = run(self.dir, self.dir / "out")
                (self.dir / name).write_text(original)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse((self.dir / "out").exists(), "nothing is written from a faulty list")


if __name__ == "__main__":
    unittest.main()
