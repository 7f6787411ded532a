#!/usr/bin/env bash
# Hosts built against the unpacked Windows zip, as a host developer builds
# them: the example host (examples/host, loading the DLL at run time) by
# mingw-w64 from the zip's header, and the linked host (tests/e2e/linked_host.c)
# against each of the zip's import libraries: by mingw-w64 against
# libKoSound.dll.a and by clang and lld-link against KoSound.lib, for every
# build. The x64 ones run under Wine; the 32-bit ones are linked and their
# imports read (they run in the emulated machine, from the builds' own copies
# of the same files).
#   zip_hosts.sh ZIP SOURCE_DIR WINE_RUN
set -euo pipefail
zip=$1 src=$2 wine_run=$3
work=$PWD/zip-hosts
rm -rf "$work" && mkdir -p "$work" && cd "$work"
cmake -E tar xf "$zip"
root=$(ls -d KoSound-*-windows)
root=$work/$root
exports="Initialize Terminate StopAll KeepPlaying SetVehicleName SetEngine SetOneTime SetMachineGun SetAlarm
         SetMasterSwitch SetEnvironmentalSwitch SetOneTimeSwitch"

for dir in x64 x86-cdecl x86-stdcall; do
  for f in KoSound.dll KoSound.lib libKoSound.dll.a; do
    test -f "$root/$dir/$f" || { echo "the zip has no $dir/$f"; exit 1; }
  done
done

# The example host: run-time loading needs the header only.
x86_64-w64-mingw32-gcc -O2 -Wall -Werror -static -I"$root/include" "$src/examples/host/kosound_host.c" \
  -o kosound_host.exe
(cd "$root/demo-bank" && "$wine_run" "$work/kosound_host.exe" "$root/x64/KoSound.dll" 2) > example.log 2>&1
cat example.log
grep -q "flew 120 frames on .*x64.KoSound.dll (Initialize returned 0x00000000)" example.log
for cc in "i686-w64-mingw32-gcc" "i686-w64-mingw32-gcc -DKOSOUND_STDCALL=1"; do
  $cc -O2 -Wall -Werror -static -I"$root/include" "$src/examples/host/kosound_host.c" -o example-32.exe
done

# The linked host against each import library.
link_host() {  # DIR TRIPLE MINGW MACHINE KILL_AT STDCALL
  local dir=$1 triple=$2 mingw=$3 machine=$4 kill=$5 stdcall=$6 out=$work/$1
  mkdir -p "$out"
  local defines=""
  [ "$stdcall" = 1 ] && defines=-DKOSOUND_STDCALL=1
  $mingw-gcc -O2 -Wall -Werror -static $defines -I"$root/include" "$src/tests/e2e/linked_host.c" \
    -L"$root/$dir" -lKoSound -o "$out/linked_host_mingw.exe"
  if [ "$machine" = i386 ]; then
    printf 'LIBRARY kernel32.dll\nEXPORTS\n  GetStdHandle@4\n  WriteFile@20\n  Sleep@4\n  ExitProcess@4\n' > "$out/k32.def"
  else
    printf 'LIBRARY kernel32.dll\nEXPORTS\n  GetStdHandle\n  WriteFile\n  Sleep\n  ExitProcess\n' > "$out/k32.def"
  fi
  llvm-dlltool -m "$machine" $kill -d "$out/k32.def" -l "$out/kernel32.lib"
  clang --target="$triple" -ffreestanding -fno-builtin -fno-stack-protector -O1 -DKOSOUND_NO_CRT=1 $defines \
    -I"$root/include" -c "$src/tests/e2e/linked_host.c" -o "$out/linked_host.obj"
  lld-link /nologo /entry:hostStart /subsystem:console /nodefaultlib "$out/linked_host.obj" \
    "$root/$dir/KoSound.lib" "$out/kernel32.lib" /out:"$out/linked_host_msvc.exe"
  cp "$root/$dir/KoSound.dll" "$out/"
  # Every call binds to the plain name the DLL exports.
  for exe in "$out/linked_host_mingw.exe" "$out/linked_host_msvc.exe"; do
    llvm-readobj --coff-imports "$exe" > "$exe.imports"
    for e in $exports; do
      grep -q "Symbol: KoSoundDll$e (" "$exe.imports" || { echo "$exe does not import KoSoundDll$e"; exit 1; }
    done
  done
  echo "$dir: linked against KoSound.lib (lld-link) and libKoSound.dll.a (mingw-w64), every call imported by its plain name"
}
link_host x64 x86_64-pc-windows-msvc x86_64-w64-mingw32 i386:x86-64 "" 0
link_host x86-cdecl i686-pc-windows-msvc i686-w64-mingw32 i386 -k 0
link_host x86-stdcall i686-pc-windows-msvc i686-w64-mingw32 i386 -k 1

for linker in msvc mingw; do
  (cd "$work/x64" && "$wine_run" "./linked_host_$linker.exe") > "linked-$linker.log" 2>&1
  cat "linked-$linker.log"
  grep -q "every export called; Initialize returned 0x00000000" "linked-$linker.log"
done
echo PASS
