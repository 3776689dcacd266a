# shellcheck shell=bash
# Sourced by scripts/test and scripts/demo before they do anything else:
#
#   refuse_unbuildable_clone_path NAME
#       Ends the script (exit 2, one line on standard error starting with NAME) when the path of
#       the current folder, the clone, holds a character that CMake or the Ninja files it writes
#       cannot take in a source or build path. Without this, the build would stop later with
#       CMake's own words about a file it cannot find.
#
# What cannot be taken: a double quote, a semicolon (CMake's list separator), a backslash (its
# escape) and a line break end CMake's configuration; a vertical bar ends Ninja's reading of the
# build files CMake writes. Spaces, other punctuation and non-ASCII letters are taken.

refuse_unbuildable_clone_path() {
  local name="$1" path char what limit
  for path in "$PWD" "$(pwd -P)"; do
    for char in '"' ';' '\' $'\n' '|'; do
      [[ "$path" == *"$char"* ]] || continue
      limit="CMake cannot take it in a source or build path"
      case "$char" in
        '"') what='a double quote (")' ;;
        ';') what='a semicolon (;)' ;;
        '\') what='a backslash (\)' ;;
        $'\n') what='a line break' ;;
        '|') what='a vertical bar (|)'
             limit="the Ninja build files CMake writes cannot take it in a path" ;;
      esac
      echo "$name: the clone's path holds $what, and $limit;" \
        "clone or move it to a path without one: ${path//$'\n'/\\n}" >&2
      exit 2
    done
  done
}
