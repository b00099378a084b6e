#!/usr/bin/env bash
# The include check on small trees of its own: a tree whose includes point down passes, and
# each kind of include against the direction is caught and named.
#   tests/layering_fixture_test.sh LAYERING_SCRIPT
set -euo pipefail
check="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A tree whose includes all point down.
good() {
  local t="$1"
  mkdir -p "$t"/src/{protocol,commands} "$t"/tools/{common,output,client,server,web}
  echo '#include "ccdlink/CcdLink.h"' >"$t/src/protocol/Frame.h"
  echo '#include "protocol/Frame.h"' >"$t/src/commands/CommandTable.h"
  echo '#include "ccdlink/CcdLink.h"' >"$t/tools/common/Options.h"
  : >"$t/tools/common/Version.h.in"
  printf '#include "Options.h"\n#include "Version.h"\n' >"$t/tools/output/Frame.h"
  printf '#include "Frame.h"\n#include "Temperature.h"\n' >"$t/tools/client/Acquisition.h"
  : >"$t/tools/client/Temperature.h"
  printf '#include "Acquisition.h"\n#include "commands/CommandTable.h"\n' >"$t/tools/client/Methods.h"
  printf '#include "Options.h"\n#include "protocol/Frame.h"\n' >"$t/tools/server/ServerLog.cpp"
  printf '#include "Methods.h"\n#include "Frame.h"\n' >"$t/tools/web/Web.cpp"
  mkdir -p "$t/indi"
  : >"$t/indi/Driver.h"
  printf '#include <libindi/indiccd.h>\n#include "Driver.h"\n#include "Acquisition.h"\n#include "Frame.h"\n' \
    >"$t/indi/Driver.cpp"
}

failures=0
expect() {  # expect NAME pass|fail [MESSAGE]
  local name="$1" want="$2" message="${3:-}" out rc=0
  out=$("$check" "$work/$name" 2>&1) || rc=$?
  if [ "$want" = pass ] && [ "$rc" -ne 0 ]; then
    echo "$name: failed where it should pass: $out"
    failures=$((failures + 1))
  elif [ "$want" = fail ] && { [ "$rc" -eq 0 ] || ! grep -qF "$message" <<<"$out"; }; then
    echo "$name: wanted a failure saying '$message', got (status $rc): $out"
    failures=$((failures + 1))
  fi
}

good "$work/good"
expect good pass

good "$work/output-up"
echo '#include "Acquisition.h"' >>"$work/output-up/tools/output/Frame.h"
expect output-up fail "tools/output/Frame.h: includes Acquisition.h, of tools/client, which tools/output may not depend on"

good "$work/server-client"
echo '#include "Methods.h"' >>"$work/server-client/tools/server/ServerLog.cpp"
expect server-client fail "tools/server/ServerLog.cpp: includes Methods.h, of tools/client"

good "$work/recipe-client"
echo '#include "Methods.h"' >>"$work/recipe-client/tools/client/Temperature.h"
expect recipe-client fail "tools/client/Temperature.h: the acquisition recipe includes Methods.h"

good "$work/recipe-core"
echo '#include "commands/CommandTable.h"' >>"$work/recipe-core/tools/client/Acquisition.h"
expect recipe-core fail "tools/client/Acquisition.h: includes commands/, a folder of the core"

good "$work/common-core"
echo '  #  include "protocol/Frame.h"' >>"$work/common-core/tools/common/Options.h"
expect common-core fail "tools/common/Options.h: includes protocol/"

good "$work/web-core"
echo '#include "commands/CommandTable.h"' >>"$work/web-core/tools/web/Web.cpp"
expect web-core fail "tools/web/Web.cpp: includes commands/"

good "$work/unknown-header"
echo '#include "Missing.h"' >>"$work/unknown-header/tools/client/Methods.h"
expect unknown-header fail "tools/client/Methods.h: includes Missing.h, which no room holds"

good "$work/new-room"
mkdir "$work/new-room/tools/extra"
expect new-room fail "tools/extra: a folder without a place among the rooms"

good "$work/twice"
: >"$work/twice/tools/server/Frame.h"
expect twice fail "a header name that tools/"

good "$work/indi-core"
echo '#include "commands/CommandTable.h"' >>"$work/indi-core/indi/Driver.cpp"
expect indi-core fail "indi/Driver.cpp: includes commands/, which the INDI driver may not depend on"

good "$work/indi-client"
echo '#include "Methods.h"' >>"$work/indi-client/indi/Driver.h"
expect indi-client fail "indi/Driver.h: includes Methods.h, of tools/client but not of the acquisition recipe"

good "$work/indi-server"
: >"$work/indi-server/tools/server/ServerLog.h"
echo '#include "ServerLog.h"' >>"$work/indi-server/indi/Driver.cpp"
expect indi-server fail "indi/Driver.cpp: includes ServerLog.h, of tools/server"

good "$work/core-up"
echo '#include "commands/CommandTable.h"' >>"$work/core-up/src/protocol/Frame.h"
expect core-up fail "src/protocol/Frame.h: includes commands/, a folder that src/protocol may not depend on"

[ "$failures" -eq 0 ] && echo "the include check catches every kind of include against the direction"
exit $((failures > 0))
