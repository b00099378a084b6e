#!/usr/bin/env bash
# The private core's folders depend on each other one way only: each may include the public
# headers, its own folder and the folders listed for it here, never a folder above it. A
# folder's subfolders (the platform layer's one per platform) belong to it.
#   tests/layering_test.sh SOURCE_DIR
set -euo pipefail
src="$1/src"
declare -A allowed=(
  [driver]=""
  [platform]="driver"
  [protocol]=""
  [errors]="protocol"
  [commands]="protocol driver"
  [network]="protocol commands"
  [link]="protocol commands network"
)
status=0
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
[ "$status" -eq 0 ] && echo "layers: every include points down"
exit "$status"
