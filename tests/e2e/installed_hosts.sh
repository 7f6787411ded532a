#!/usr/bin/env bash
# Hosts built against an installed KoSound, as a host developer builds them:
# cmake --install into a prefix of the test's own, then the example host
# (examples/host, as installed under share/kosound) through find_package and
# through pkg-config, and a host that links against the module through each
# (KoSound::kosound; pkg-config --libs kosound); each flies in the demo bank.
#   installed_hosts.sh BUILD_DIR DEMO_BANK_TOOL
set -euo pipefail
build=$1 demo_bank=$2
work=$PWD/installed-hosts
rm -rf "$work" && mkdir -p "$work" && cd "$work"
cmake --install "$build" --prefix "$work/prefix" > install.log
prefix=$work/prefix
"$demo_bank" bank > /dev/null
example=$prefix/share/kosound/examples/host
export ALSOFT_DRIVERS=null ALSOFT_CONF=/dev/null

fly() {  # NAME PROGRAM [ARGUMENTS...]
  local name=$1
  shift
  (cd bank && "$@") > "$name.log" 2>&1 || { cat "$name.log"; echo "$name failed"; exit 1; }
  cat "$name.log"
}

# The example host through find_package: the module's path comes from the
# imported target.
cmake -S "$example" -B by-cmake -DCMAKE_PREFIX_PATH="$prefix" > by-cmake.log
cmake --build by-cmake > /dev/null
fly find-package "$work/by-cmake/kosound_host" "" 2
grep -q "flew 120 frames on $prefix/lib.*/libkosound.so (Initialize returned 0x00000000)" find-package.log

# The same through pkg-config, with the Makefile beside it.
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name kosound.pc)")
test "$(pkg-config --modversion kosound)" = "$(sed -n 's/^#define KOSOUND_VERSION "\(.*\)"$/\1/p' "$prefix/include/kosound/kosound.h")"
cp -r "$example" by-make
make -C by-make > /dev/null
fly pkg-config "$work/by-make/kosound_host" "" 2
grep -q "flew 120 frames on .*libkosound.so (Initialize returned 0x00000000)" pkg-config.log

# Linked against the module: the calls by name, bound when the host starts.
cat > linked.c <<'C'
#include <stdio.h>
#include <kosound/kosound.h>
int main(void) {
  int frame;
  const int result = KoSoundDllInitialize(0);
  KoSoundDllSetVehicleName("MUSTANG");
  for (frame = 0; frame < 30; ++frame) {
    KoSoundDllSetEngine(KOSOUND_ENGINE_PROPELLER, 0, frame / 30.0);
    KoSoundDllKeepPlaying();
  }
  KoSoundDllTerminate();
  printf("linked: Initialize returned %d, version %s\n", result, KOSOUND_VERSION);
  return result;
}
C
mkdir -p linked-cmake
cat > linked-cmake/CMakeLists.txt <<'CM'
cmake_minimum_required(VERSION 3.16)
project(linked C)
find_package(KoSound CONFIG REQUIRED)
add_executable(linked ../linked.c)
target_link_libraries(linked PRIVATE KoSound::kosound)
CM
cmake -S linked-cmake -B linked-cmake/build -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build linked-cmake/build > /dev/null
fly linked-find-package "$work/linked-cmake/build/linked"
cc -o linked-pc linked.c $(pkg-config --cflags --libs kosound) -Wl,-rpath,"$(pkg-config --variable=libdir kosound)"
fly linked-pkg-config "$work/linked-pc"
grep -q "Initialize returned 0" linked-pkg-config.log
echo PASS
