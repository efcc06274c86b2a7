#!/usr/bin/env bash
# Checks that every quoted #include in src/ and tools/ keeps the layer order: a file may
# include its own layer and lower ones, never a higher one. Prints one line per include
# that runs against the order, then a count; exits 1 if there is any, 0 if none.
#
# Usage: tests/layer_check.sh [REPO_ROOT]   (default: the folder above this script)

# The layers, bottom up. Each line: layer number, then path prefixes relative to the repo
# root. A file takes the layer of the first line (top to bottom) with a prefix it starts
# with, so the narrow entries come before the folder that holds them.
LAYERS='
1  src/support/
2  src/shell/app_handle.hpp  src/shell/invoke_texts.  src/shell/runtime.hpp  src/shell/runtime.cpp
3  src/lib/log.  src/commands/records.
4  src/settings/
5  src/claude/  src/deps/  src/signin/  src/foundry/  src/verify/
6  src/commands/
7  src/lib/  src/shell/  src/main.cpp  tools/
'
# What the numbers stand for:
#   1 support    2 the shell seam, its rejection texts and the task runtime
#   3 the log and the data records
#   4 settings   5 claude, deps, signin, foundry, verify  6 commands
#   7 start-up, setup hook, run, the shell and its backends, main.cpp, tools

set -u
root=${1:-"$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"}
cd "$root" || exit 2

# Quoted includes resolve as the compiler finds them: beside the including file first,
# then under src/, then under the repo root (the include folders of the build). Includes
# of files that are not in the tree (generated ones) are left out. A source file that no
# line of the table covers is reported too, so a new folder cannot slip past.
find src tools -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.cpp.in' \) | LC_ALL=C sort |
  awk -v layers="$LAYERS" '
    function layer_of(path,    i) {
      for (i = 1; i <= nprefix; i++)
        if (substr(path, 1, length(prefix[i])) == prefix[i]) return prefix_layer[i]
      return 0
    }
    # Folds "a/./b" and "a/x/../b" so a relative include names the file it reaches.
    function normal(path,    parts, n, i, out, depth) {
      n = split(path, parts, "/")
      depth = 0
      for (i = 1; i <= n; i++) {
        if (parts[i] == "" || parts[i] == ".") continue
        if (parts[i] == ".." && depth > 0) { depth--; continue }
        out[++depth] = parts[i]
      }
      path = ""
      for (i = 1; i <= depth; i++) path = path (i > 1 ? "/" : "") out[i]
      return path
    }
    function shown(path) { return substr(path, 1, 4) == "src/" ? substr(path, 5) : path }
    BEGIN {
      nrows = split(layers, rows, "\n")
      for (r = 1; r <= nrows; r++) {
        nf = split(rows[r], f, " ")
        for (k = 2; k <= nf; k++) { prefix[++nprefix] = f[k]; prefix_layer[nprefix] = f[1] + 0 }
      }
    }
    { known[$0] = 1; order[++nfiles] = $0 }
    END {
      if (nfiles == 0) { print "no sources under src/ or tools/" > "/dev/stderr"; exit 2 }
      bad = 0; untabled = 0
      for (n = 1; n <= nfiles; n++) {
        file = order[n]
        from = layer_of(file)
        if (from == 0) { printf "%s: not in the layer table\n", file; untabled++; continue }
        dir = file; sub(/\/[^\/]*$/, "", dir)
        line = 0
        while ((getline text < file) > 0) {
          line++
          if (text !~ /^[ \t]*#[ \t]*include[ \t]*"/) continue
          name = text
          sub(/^[ \t]*#[ \t]*include[ \t]*"/, "", name)
          sub(/".*$/, "", name)
          target = normal(dir "/" name)
          if (!(target in known)) target = normal("src/" name)
          if (!(target in known)) target = normal(name)
          if (!(target in known)) continue
          to = layer_of(target)
          if (to > from) {
            printf "%s:%d: includes %s (layer %d) from layer %d\n", file, line, shown(target), to, from
            bad++
          }
        }
        close(file)
      }
      printf "%d include%s against the layer order\n", bad, bad == 1 ? "" : "s"
      if (untabled) printf "%d file%s not in the layer table\n", untabled, untabled == 1 ? "" : "s"
      exit bad + untabled > 0 ? 1 : 0
    }
  '
