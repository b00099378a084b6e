/*
 * Holds the help texts of the program and its built-in commands. All but one are constants that
 * RunClient and RunCommand print as they stand; the text for "call" is put together on request
 * from the method table, so its list follows the table. The constants repeat by hand the options,
 * defaults and limits that the parsing code sets, so a change there needs the same change here.
 */
#include "ClientUsage.h"

#include "Methods.h"

namespace ccdlink::tools {

// The raw string starts right after its opening parenthesis and ends with a line break, so callers
// print it without adding anything. The port default comes from kDefaultPort and the two time
// limits from RunClient, where values from 1 to 3600 are accepted; the numbers here are copies.
// "web" is not in the built-in table: it reaches RunCommand through the list of further commands.
const char* kClientUsage = R"(usage: ccdlink [GLOBAL OPTIONS] COMMAND [ARGS]

Drives a camera served by ccdlink-server over TCP/IP.

Global options:
  --host HOST              server address or name (default 127.0.0.1)
  --port N                 server port (default 4100)
  --connect-timeout S      seconds to wait for the connection (default 5)
  --response-timeout S     seconds to wait for each reply (default 5)
  -h, --help               this text; "ccdlink COMMAND --help" explains a command
  --version                the program's version

Commands:
  info                     detector, versions, speeds, temperatures and status
  cool TARGET [--wait]     set the target temperature (C) and turn the cooler on
  warm                     turn the cooler off
  acquire [OPTIONS]        take an exposure and write it to FITS, PNG or CSV files
  call METHOD [ARG...]     call any camera method by name and print its outputs
  demo                     serve a simulated camera in this process and try it all
  web [--listen ADDR:PORT] a page in the browser to watch and drive the camera

Examples:
  ccdlink --host 192.168.1.20 info
  ccdlink cool -60 --wait
  ccdlink acquire --exposure 0.5 --read-mode fvb --out spectrum.fits --out spectrum.png
  ccdlink call GetTemperature
  ccdlink demo
)";

// RunInfo declares the one flag described here and refuses operands. A new option therefore needs
// both a declaration there and a line here, as nothing connects the two.
const char* kInfoUsage = R"(usage: ccdlink [GLOBAL OPTIONS] info [--json]

Prints the detector size, hardware and software versions, horizontal and vertical speeds,
temperature range, status and temperature of the camera.

  --json    print the same as one JSON object, for scripts

Example:
  ccdlink --host lab-pc info --json
)";

// Two rules of RunCool lie behind this text. --timeout without --wait is a bad command line
// (status 2), unlike a wait that runs out of time (status 1). The camera's range can only be
// checked once connected, so a TARGET outside it may be refused after the connection is made,
// whereas one outside -300 to 100 is refused before.
const char* kCoolUsage = R"(usage: ccdlink [GLOBAL OPTIONS] cool TARGET [--wait [--timeout S]]

Sets the target temperature TARGET (degrees C, within the camera's range) and turns the
cooler on.

  --wait        show the temperature and its state on one line until it is stable
                (Ctrl-C stops waiting; the cooler stays on)
  --timeout S   with --wait: give up after S seconds (exit status 1)

Examples:
  ccdlink cool -60
  ccdlink cool -40 --wait --timeout 600
)";

// The default of --to is kWarmTarget in RunWarm; the figure stands twice in this text, under
// --wait and under --to, and both have to follow that constant. RunWarm refuses --to and --timeout
// without --wait, because a plain "warm" turns the cooler off without waiting for a temperature.
const char* kWarmUsage = R"(usage: ccdlink [GLOBAL OPTIONS] warm [--wait [--to C] [--timeout S]]

Turns the cooler off; the sensor warms up by itself.

  --wait        warm the sensor gently first: the set point goes to the camera's highest and
                the cooler brings the sensor up, shown on one line, until it is at -20 C or
                above; then the cooler goes off (Ctrl-C stops waiting and turns it off)
  --to C        with --wait: the temperature to reach before the cooler goes off (default -20)
  --timeout S   with --wait: give up after S seconds (exit status 1; the cooler goes off)

Examples:
  ccdlink --host lab-pc warm
  ccdlink --host lab-pc warm --wait --timeout 900
)";

// The options come from three places: DeclareAcquireOptions, DeclareSeriesOptions, and RunAcquire
// itself for --out and --overwrite. RunAcquire also enforces the {n} rule, before it connects:
// "--count 3 --out a.fits" ends with status 2, since each acquisition would replace the last,
// while "--count 3 --out a-{n}.fits" goes on. The first Ctrl-C that lets the files be finished
// still leads to status 130, so a script should not take that status to mean that nothing was
// written.
const char* kAcquireUsage = R"(usage: ccdlink [GLOBAL OPTIONS] acquire [OPTIONS]

Sets up the camera, takes one acquisition (or a kinetic series, or a timed series of them),
waits until the camera is idle (as long as its own timings say, and a margin), downloads the
data and writes every --out file. Every output is checked before the exposure; each file
appears whole or not at all, and an output that cannot be written is named while the others
are written all the same.

  --exposure S           exposure time in seconds (default 0.1)
  --read-mode MODE       fvb | single-track | multi-track | random-track | image
                         (default image)
  --bin HxV              horizontal x vertical binning of an image (default 1x1)
  --region X0:X1,Y0:Y1   image: read out only columns X0 to X1 and rows Y0 to Y1 (from 1),
                         binned within them (FITS DETSEC, LTV and LTM map the pixels back)
  --accumulations N      add N exposures into each frame (default 1)
  --accumulate-cycle S   seconds from one accumulation to the next (default: the fastest)
  --kinetics N           a kinetic series of N frames, taken by the camera one after the other
  --cycle S              seconds from one frame of the series to the next (default: the fastest)
  --tracks N             multi-track: number of tracks (default 2)
  --track-height N       single/multi-track: rows per track (default: up to 20)
  --track-center ROW     single-track: centre row, from 1 (default: the middle)
  --track-offset N       multi-track: offset of the tracks (default 0)
  --track-rows LIST      random-track: the rows of each track, from 1, e.g. 10-29,40-59
  --hspeed INDEX         horizontal readout speed by index, as info lists them (default 0)
  --vspeed INDEX         vertical shift speed by index (default 0)
  --shutter MODE         auto | open | closed (default auto)
  --shutter-ttl LEVEL    high | low: the signal that opens the shutter (default high)
  --shutter-opening MS, --shutter-closing MS
                         milliseconds the shutter takes to open and to close (default 0)
  --frame-type TYPE      light | bias | dark | flat, recorded as IMAGETYP (default light);
                         dark and bias with the shutter closed, a bias without exposure
  --trigger MODE         internal | external (default internal)
  --set-point C          set the cooler to C degrees and turn it on first (recorded as SET-TEMP)
  --pipeline N           keep N piece requests of the download in flight (default 1, 1 to 256):
                         faster over a network with delay; only against a server of this
                         version, which answers requests sent ahead
  --bulk                 download the image in one request, in frames of up to 4 MiB, from a
                         server of this version (asked first; any other sends pieces, told once)
  --count N              a timed series of N acquisitions (0: until Ctrl-C); --out names need {n}
  --every S              with --count: start one every S seconds (default: one after the other)
  --out FILE             write the data; repeatable. By extension:
                           .fits  FITS: frame type, exposure, times, temperatures, read
                                  mode, tracks, binning, area, speeds, shutter, trigger,
                                  versions; a kinetic series as one cube (the frames the last
                                  axis) with a table FRAMES of each frame's start
                           .png   an image in greyscale (stretched from the 0.5 to the 99.5
                                  percentile, small ones enlarged), spectra as a labelled plot,
                                  a series of spectra as a waterfall
                           .csv   a spectrum as pixel,value columns (pixels from 1); an image
                                  as rows; a series of spectra as a column per frame
                         {n} in the name takes the first number with no such file yet (with
                         --kinetics, one file per frame, numbered on); missing folders are made
  --overwrite            replace existing files (not read-only ones); without it an existing
                         file stops the command before the exposure
Without --out, prints the size and the range of the values. Ctrl-C during the exposure aborts
it; during the download and the writing, a first Ctrl-C lets them finish, a second aborts and
writes nothing. In a timed series, a first Ctrl-C stops it after the acquisition under way.

Examples:
  ccdlink acquire --exposure 1 --out frame.fits --out frame.png
  ccdlink acquire --read-mode fvb --accumulations 10 --out night1/spectrum-{n}.csv
  ccdlink acquire --read-mode fvb --kinetics 200 --cycle 0.5 --out series.fits --out series.png
  ccdlink acquire --region 100:611,50:177 --bin 2x2 --out roi.fits
  ccdlink acquire --read-mode fvb --count 0 --every 60 --out monitor/spectrum-{n}.fits
)";

// A function and not a constant, because the list of methods is read from MethodTable at the time
// of the call: a method added there appears without an edit here. RunCall prints the result both
// for "call --help" and for "call" without a method.
std::string CallUsage() {
  // The head ends with a line break after its last heading, so the first method starts on a new
  // line. Its examples are fixed text, unlike the list below, and have to be changed by hand if
  // one of their methods changes its name or arguments.
  std::string s = R"(usage: ccdlink [GLOBAL OPTIONS] call METHOD [ARG...]

Calls a camera method by name (in any letter case) with numbers as arguments and prints each
output parameter as name=value, one a line. Arrays are printed as values separated by spaces.
"ccdlink call METHOD --help" shows one method's parameters.

Examples:
  ccdlink call SetTemperature -40
  ccdlink call GetTemperature            prints lngTemperature=... and lngTempStatus=...
  ccdlink call GetAcquiredData 1024      prints lngArray=... (1024 values)
  ccdlink call I2CBurstWrite 0x50 3 1 2 3
  ccdlink call SetRandomTrack 2 10 20 40 50

Methods and their arguments:
)";
  // The methods appear in the order of the table; nothing is sorted here.
  for (const auto* m : MethodTable()) {
    const auto args = ArgumentUsage(*m);
    // The space before the arguments is added only where there are some, so a method without any
    // leaves no trailing blank: two spaces, the name and a line break.
    s += "  " + std::string(m->method) + (args.empty() ? "" : " " + args) + "\n";
  }
  // The last method line has already ended the text with a line break, as in the constants, so
  // RunCall adds none.
  return s;
}

}  // namespace ccdlink::tools
