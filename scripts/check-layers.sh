#!/usr/bin/env bash
# Checks the layering of src/: a file under src/<folder>/ may include headers
# of its own and of lower layers only, and Qt only from the GUI's layer up.
# The layers are read from the table in docs/ARCHITECTURE.md ("| 3 |
# `src/model/` | ..."; a GUI room may be "7.1", above 7 and below 8; "top"
# is above every number), so the table stays the one place that says what
# may use what.
#
#   scripts/check-layers.sh [repository folder]
#
# Prints every offending include as file:line and exits 1 when there is one.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
table="$root/docs/ARCHITECTURE.md"
[ -f "$table" ] || { echo "check-layers: $table not found" >&2; exit 2; }

layers=$(sed -nE 's/^\| *([0-9]+(\.[0-9]+)?|top) *\| *`src\/([A-Za-z0-9_]+)\/` *\|.*/\3 \1/p' "$table")
[ -n "$layers" ] || { echo "check-layers: no layer table in $table" >&2; exit 2; }

cd "$root"
status=0
# Every folder of src/ has its place in the table.
for dir in src/*/; do
  folder=$(basename "$dir")
  if ! grep -qE "^$folder " <<<"$layers"; then
    echo "src/$folder/: folder missing from the layer table of docs/ARCHITECTURE.md"
    status=1
  fi
done

# src/<folder>/<file>:<line>:#include "<target>/..." (or <Q...>)
grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*("[A-Za-z0-9_]+/|<Q)' src \
    --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' |
  awk -v layers="$layers" '
    BEGIN {
      n = split(layers, rows, "\n")
      for (i = 1; i <= n; ++i) {
        split(rows[i], f, " ")
        level[f[1]] = (f[2] == "top") ? 1000 : f[2] + 0
      }
      if (!("gui" in level)) { print "check-layers: the table names no src/gui/ layer"; bad = 1; exit }
      bad = 0
    }
    {
      split($0, part, ":")
      file = part[1]; line = part[2]
      split(file, path, "/"); folder = path[2]
      if (!(folder in level)) next
      own = level[folder]
      text = substr($0, length(file) + length(line) + 3)
      if (match(text, /include[[:space:]]*"[A-Za-z0-9_]+\//)) {
        target = substr(text, RSTART, RLENGTH)
        sub(/^include[[:space:]]*"/, "", target); sub(/\/$/, "", target)
        if ((target in level) && level[target] > own) {
          printf "%s:%s: layer %s (src/%s/) includes src/%s/ of layer %s\n", file, line, own, folder, target, level[target]
          bad = 1
        }
      } else if (own < level["gui"]) {
        printf "%s:%s: Qt included below the GUI layer (src/%s/)\n", file, line, folder
        bad = 1
      }
    }
    END { exit bad }' || status=1

# Two classes of one name in one namespace break the one-definition rule
# where one program links both: the linker keeps one copy of their inline
# functions (their constructors among them) for both, and the other class's
# code then works on the wrong layout. Every test program links the
# libraries, the shared test support and its own folder's tests.
odr() {
  awk '
    FNR == 1 { depth = 0 }
    /^namespace [A-Za-z_:]* ?\{/ {
      name = $2; if (name == "{") name = "(anonymous " FILENAME ")"
      stack[++depth] = name; next
    }
    /^\}[[:space:]]*\/\/[[:space:]]*namespace/ { if (depth > 0) depth--; next }
    /^(struct|class) [A-Za-z_0-9]+( final)?( :[^{;]*)? \{/ {
      ns = ""; for (i = 1; i <= depth; i++) ns = ns "::" stack[i]
      key = ns "::" $2
      if ((key in seen) && seen[key] != FILENAME) {
        printf "%s:%d: %s is also defined in %s\n", FILENAME, FNR, key, seen[key]; bad = 1
      } else seen[key] = FILENAME
    }
    END { exit bad }' "$@"
}
twice=$(for folder in src tests/*/; do
  # shellcheck disable=SC2046
  odr $(find src tests/support "${folder%/}" -name '*.h' -o -name '*.cpp' | sort -u)
done | sort -u) || true
if [ -n "$twice" ]; then
  echo "$twice"
  status=1
fi

if [ "$status" -eq 0 ]; then
  echo "== layering: every include of src/ keeps to the layer table; no class is defined twice"
else
  echo "== layering: includes against the layer table of docs/ARCHITECTURE.md, or classes defined twice (above)" >&2
fi
exit "$status"
