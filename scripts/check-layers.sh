#!/usr/bin/env bash
# The agent's layers include only downward: each folder's sources (not its
# tests) may include its own headers and those of the layers below it.
set -euo pipefail
cd "$(dirname "$0")/.."
# Bottom to top; a layer may use every layer before it in this list.
layers=(patterns foundation records protocol stores selection commands vaults mail centre)
status=0
for ((i = 0; i < ${#layers[@]}; i++)); do
  dir=agent/${layers[$i]}
  [ -d "$dir" ] || continue
  allowed="${layers[*]:0:$((i + 1))}"
  while IFS= read -r line; do
    file=${line%%:*}
    used=$(sed -E 's|.*#include "agent/([a-z]+)/.*|\1|' <<<"$line")
    if [[ " $allowed " != *" $used "* ]]; then
      echo "layer violation: $file includes agent/$used (above ${layers[$i]})"
      status=1
    fi
  done < <(grep -rHE '#include "agent/[a-z]+/' "$dir" --include='*.cpp' --include='*.h' \
             | grep -v '/tests/' || true)
done
exit $status
