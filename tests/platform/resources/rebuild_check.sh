#!/usr/bin/env bash
# Builds a throw-away program with one embedded resource, changes the resource file, builds
# again and checks that the program now carries the new bytes (and that a build with nothing
# changed does nothing). Usage: rebuild_check.sh SOURCE_ROOT CMAKE
set -euo pipefail
root="$1"
cmake="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Ninja reads a path with a quote in it from the compiler's dependency files as two paths, so it
# rebuilds for ever there: the check cannot be made (exit 77, the test's skip code), said as a
# skipped test says it.
case "$work" in
  *\'* | *\"*)
    printf '%s: Skipped\n%s\n[  SKIPPED ] platform_resources_rebuild\n' "$0" \
      "Ninja cannot track the dependencies of a build in $work (a quote in its path)"
    exit 77 ;;
esac

mkdir -p "$work/src"
cat > "$work/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(embed_check LANGUAGES C CXX ASM)
set(CMAKE_CXX_STANDARD 20)
list(APPEND CMAKE_MODULE_PATH "$root/cmake")
include(MirolanResources)
file(GLOB base_sources "$root/platform/base/*.cc")
add_library(platform_base STATIC \${base_sources})
target_include_directories(platform_base PUBLIC "$root")
add_library(platform_resources STATIC "$root/platform/resources/resources.cc")
target_link_libraries(platform_resources PUBLIC platform_base)
add_executable(show main.cc)
mirolan_embed_resources(TARGET show RESOURCES DATA 7 data.txt)
CMAKE
cat > "$work/src/main.cc" <<'CC'
#include <cstdio>
#include "platform/resources/resources.h"
int main() {
  auto bytes = platform::ResourceBytes(platform::GetModuleHandleW(nullptr), 7, L"DATA");
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  return bytes.empty() ? 1 : 0;
}
CC

expect() {
  local got
  got="$("$work/build/show")"
  if [ "$got" != "$1" ]; then
    echo "FAIL: program carries '$got', expected '$1'" >&2
    exit 1
  fi
}

printf 'first' > "$work/src/data.txt"
"$cmake" -S "$work/src" -B "$work/build" -G Ninja >/dev/null
"$cmake" --build "$work/build" >/dev/null
expect first

# A changed file, even one that keeps its size and differs only in content, is embedded again.
sleep 1
printf 'fir5t' > "$work/src/data.txt"
"$cmake" --build "$work/build" >/dev/null
expect fir5t

printf 'second, and longer' > "$work/src/data.txt"
"$cmake" --build "$work/build" >/dev/null
expect 'second, and longer'

if ! "$cmake" --build "$work/build" | grep -q "no work to do"; then
  echo "FAIL: a build with nothing changed did work" >&2
  exit 1
fi
echo "PASS"
