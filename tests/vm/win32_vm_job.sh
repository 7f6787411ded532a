#!/usr/bin/env bash
# Every 32-bit check, run inside the emulated machine (scripts/win32-vm) on
# 32-bit Wine with its ALSA driver on snd-dummy: the i686 suite with the
# DirectSound back ends, and for each i686 DLL (both conventions) its host
# calling every export, unloading without Terminate after a successful
# Initialize, hosts linked against its two import libraries, playing the
# engine at power 0 then 1 into a capture, and flying
# the recorded flight. Each step writes OUT/STEP.log and OUT/STEP.status;
# OUT holds the banks the host side prepared (tests/vm/win32_vm_test.cpp
# reads the results). No step is ever run again.
#   win32_vm_job.sh OUT
set -uo pipefail
out=$1
# The prefixes live in the guest's memory (/tmp): the image's disk is a
# throw-away snapshot with little room.
root=$(cd "$(dirname "$0")/../.." && pwd)
run="$root/scripts/wine-run"
export KOSOUND_WINE_DIR=/tmp/wine32 WINEARCH=win32

step() {
  local name=$1 dir=$2
  shift 2
  local start end
  start=$(date +%s%N)
  (cd "$dir" && "$@") < /dev/null 2>&1 | cat > "$out/$name.log"
  echo "${PIPESTATUS[0]}" > "$out/$name.status"
  end=$(date +%s%N)
  echo "$name: status $(cat "$out/$name.status"), $(((end - start) / 1000000)) ms (guest clock)"
}

echo "guest: $(uname -m), kernel $(uname -r), $(/usr/lib/wine/wine --version 2> /dev/null)"
grep -q Dummy /proc/asound/cards && echo "guest: ALSA card Dummy present"
# The first program creates the 32-bit prefix (its usage line, status 2).
step prefix "$root" "$run" build-win32/tests/windows_host.exe
step suite "$root" "$run" build-win32/tests/kosound_tests.exe
for build in build-win32 build-win32-stdcall; do
  dll="$root/$build/KoSound.dll"
  host="$root/$build/tests/windows_host.exe"
  step "$build-exports" "$root" "$run" "$host" "$dll" exports
  step "$build-unload" "$root" "$run" "$host" "$dll" unload
  for linker in msvc mingw; do
    step "$build-linked-$linker" "$root/$build/tests" "$run" "./linked_host_$linker.exe"
  done
  step "$build-tone" "$out/tone-bank" env KOSOUND_WINE_CAPTURE_CARD=Dummy \
    "$run" --capture "$out/$build-tone.raw" "$host" "$dll" tone
  step "$build-flight" "$out/flight-$build" env KOSOUND_RECORD=flight.rec \
    "$run" "$root/$build/tests/flight_host.exe" "$dll" host.log
done
# The x86_64 DLL plays the same tone in the same machine, for comparison.
if [ -f "$root/build-win64/tests/windows_host.exe" ]; then
  step build-win64-tone "$out/tone-bank" env KOSOUND_WINE_DIR=/tmp/wine64 WINEARCH=win64 \
    KOSOUND_WINE_CAPTURE_CARD=Dummy "$run" --capture "$out/build-win64-tone.raw" \
    "$root/build-win64/tests/windows_host.exe" "$root/build-win64/KoSound.dll" tone
fi
