#!/usr/bin/env bash
# Includes point one way only, in the private core and in the tools.
#   tests/layering_test.sh SOURCE_DIR
# The private core's folders (src/): each may include the public headers, its own folder and
# the folders listed for it here, never a folder above it; a folder's subfolders (the platform
# layer's one per platform) belong to it. The tools' rooms (tools/): each may
# include the public headers, its own room, the rooms listed for it and the core's folders
# listed for it as src:FOLDER; a room's header is included by its file name, the core's by
# FOLDER/NAME. The acquisition recipe, a library of the client room for every client of the
# public class, builds on common and output and the public headers alone, and so does the INDI
# driver (indi/) with the recipe.
set -euo pipefail
shopt -s nullglob
src="$1/src"
tools="$1/tools"
status=0

declare -A allowed=(
  [driver]=""
  [platform]="driver"
  [protocol]=""
  [errors]="protocol"
  [commands]="protocol driver"
  [network]="protocol commands"
  [link]="protocol commands network"
)
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  if [ -z "${allowed[$folder]+set}" ]; then
    echo "src/$folder: a folder without a place in the layers (add it to tests/layering_test.sh)"
    status=1
    continue
  fi
  while IFS= read -r line; do
    file=${line%%:*}
    included=$(sed -n 's/.*#include "\([^/"]*\)\/.*/\1/p' <<<"$line")
    [ -z "$included" ] || [ "$included" = ccdlink ] || [ "$included" = "$folder" ] && continue
    if ! grep -qw "$included" <<<"${allowed[$folder]}"; then
      echo "${file#"$1"/}: includes $included/, a folder that src/$folder may not depend on"
      status=1
    fi
  done < <(grep -rH --include='*.h' --include='*.cpp' '#include "' "$dir" 2>/dev/null || true)
done

declare -A rooms=(
  [common]=""
  [output]="common"
  [client]="common output src:commands"
  [server]="common src:commands src:protocol"
  [web]="common output client"
)
recipe="Acquisition AcquireOptions Temperature Connection"
recipe_allowed="common output"
# The room of each header, by its file name (Version.h is made from Version.h.in).
declare -A home=()
for room in "${!rooms[@]}"; do
  for header in "$tools/$room"/*.h "$tools/$room"/*.h.in; do
    name=$(basename "$header" .in)
    if [ -n "${home[$name]+set}" ]; then
      echo "tools/$room/$name: a header name that tools/${home[$name]} has too"
      status=1
    fi
    home[$name]=$room
  done
done
for dir in "$tools"/*/; do
  room=$(basename "$dir")
  if [ -z "${rooms[$room]+set}" ]; then
    echo "tools/$room: a folder without a place among the rooms (add it to tests/layering_test.sh)"
    status=1
    continue
  fi
  for file in "$dir"*.h "$dir"*.cpp; do
    stem=$(basename "${file%.*}")
    may="${rooms[$room]}"
    in_recipe=false
    if [ "$room" = client ] && grep -qw "$stem" <<<"$recipe"; then
      in_recipe=true
      may=$recipe_allowed
    fi
    while IFS= read -r included; do
      where=${file#"$1"/}
      if [[ "$included" == */* ]]; then
        folder=${included%%/*}
        [ "$folder" = ccdlink ] && continue
        grep -qw "src:$folder" <<<"$may" ||
          { echo "$where: includes $folder/, a folder of the core that it may not depend on"; status=1; }
        continue
      fi
      if [ -z "${home[$included]+set}" ]; then
        echo "$where: includes $included, which no room holds"
        status=1
      elif [ "${home[$included]}" = "$room" ]; then
        if $in_recipe && ! grep -qw "$(basename "$included" .h)" <<<"$recipe"; then
          echo "$where: the acquisition recipe includes $included, which is not part of it"
          status=1
        fi
      elif ! grep -qw "${home[$included]}" <<<"$may"; then
        echo "$where: includes $included, of tools/${home[$included]}, which tools/$room may not depend on"
        status=1
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done
done

# The INDI driver, a client of the public class: its own headers, common, output, the
# acquisition recipe and the public headers (INDI's come in angle brackets), never the core's
# folders nor the rest of the client room.
for file in "$1"/indi/*.h "$1"/indi/*.cpp; do
  while IFS= read -r included; do
    where=${file#"$1"/}
    if [[ "$included" == */* ]]; then
      folder=${included%%/*}
      [ "$folder" = ccdlink ] || { echo "$where: includes $folder/, which the INDI driver may not depend on"; status=1; }
      continue
    fi
    [ -f "$1/indi/$included" ] && continue
    room=${home[$included]:-}
    stem=$(basename "$included" .h)
    if [ -z "$room" ]; then
      echo "$where: includes $included, which neither the driver nor a room holds"
      status=1
    elif [ "$room" = client ] && ! grep -qw "$stem" <<<"$recipe"; then
      echo "$where: includes $included, of tools/client but not of the acquisition recipe"
      status=1
    elif [ "$room" != client ] && ! grep -qw "$room" <<<"$recipe_allowed"; then
      echo "$where: includes $included, of tools/$room, which the INDI driver may not depend on"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done

[ "$status" -eq 0 ] && echo "layers: every include points down"
exit "$status"
