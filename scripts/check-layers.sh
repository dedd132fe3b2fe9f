#!/usr/bin/env bash
# Includes reach only downward. Each top folder stands on a floor; a folder's
# sources (not its tests) include their own folder and the floors below it,
# and folders on one floor stand side by side, neither including the other.
# Inside the agent its layers stack the same way. Tests, benchmarks and fuzz
# targets may include anything they exercise.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A floor=([platform]=1 [foundation]=2 [agent]=3 [loom]=3 [host]=4 [product]=5
                  [diagnostics]=5)
aside=" test bench fuzz samples scripts cmake "
status=0

# Sources the repository holds or is about to (ignored build folders aside).
sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp'
  else
    find . -path ./build\* -prune -o -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' \
      -o -name '*.h' -o -name '*.hpp' \) -print | sed 's|^\./||'
  fi
}

files=()
while IFS= read -r file; do
  [ -f "$file" ] || continue  # listed but deleted in the work tree
  top=${file%%/*}
  if [ "$top" = "$file" ] || [[ "$aside" == *" $top "* ]]; then continue; fi
  if [ -z "${floor[$top]:-}" ]; then
    echo "layer violation: $file lies in $top/, a folder without a floor"
    status=1
    continue
  fi
  [[ "$file" == */tests/* ]] && continue
  files+=("$file")
done < <(sources)

# Every include of a repository path, and every include that climbs out of
# its folder (its target cannot be checked).
while IFS= read -r hit; do
  file=${hit%%:*}
  text=${hit#*:}
  top=${file%%/*}
  if [[ "$text" =~ \#[[:space:]]*include[[:space:]]*[\"\<]\.\./ ]]; then
    echo "layer violation: $file includes a relative path out of its folder: $text"
    status=1
    continue
  fi
  [[ "$text" =~ \#[[:space:]]*include[[:space:]]*[\"\<]([a-z]+)/ ]] || continue
  used=${BASH_REMATCH[1]}
  [ "$used" = "$top" ] && continue
  if [ -z "${floor[$used]:-}" ]; then
    if [[ "$aside" == *" $used "* ]]; then
      echo "layer violation: $file includes $used/ (test and tool code stays out of the product)"
      status=1
    fi
    continue  # a library's own folder ("gtest/", "boost/") rather than ours
  fi
  if ((floor[$used] >= floor[$top])); then
    if ((floor[$used] == floor[$top])); then
      why="$top and $used stand side by side"
    else
      why="$used stands above $top"
    fi
    echo "layer violation: $file includes $used/ ($why)"
    status=1
  fi
done < <(if ((${#files[@]})); then
           grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "${files[@]}" || true
         fi)

# The agent's own layers, bottom to top; a layer may use every layer before it.
layers=(patterns foundation records protocol stores selection commands vaults mail centre)
for ((i = 0; i < ${#layers[@]}; i++)); do
  dir=agent/${layers[$i]}
  [ -d "$dir" ] || continue
  allowed="${layers[*]:0:$((i + 1))}"
  # Either spelling of the include ("" or <>), blanks after "#" and before the
  # path allowed, as the compiler reads it.
  include='^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]agent/([a-z]+)/'
  while IFS= read -r line; do
    file=${line%%:*}
    text=${line#*:}
    [[ "$text" =~ $include ]] || continue
    used=${BASH_REMATCH[1]}
    if [[ " $allowed " != *" $used "* ]]; then
      echo "layer violation: $file includes agent/$used (above ${layers[$i]})"
      status=1
    fi
  done < <(grep -rHE "$include" "$dir" --include='*.c' --include='*.cc' --include='*.cpp' \
             --include='*.h' --include='*.hpp' | grep -v '/tests/' || true)
done
exit $status
