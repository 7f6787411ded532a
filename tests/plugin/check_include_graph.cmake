# The rooms and their arrows, drawn from the code's own includes: a room is
# a folder, and it may include only the rooms written beside it below, a
# rule a room and no exception a file. Every arrow goes one way: no room
# reaches itself again by the arrows it takes, which the check proves from
# the includes themselves (whatever the rules allow).
# Usage: cmake -DSOURCE_DIR=... -P check_include_graph.cmake

set(violations "")
set(rooms "")

# The room a source file or an included path is in: its folder, except that
# what stands directly in audio/ is the room "audio", apart from its
# sub-folders, which are rooms of their own.
function(room_of path out)
  get_filename_component(folder "${path}" DIRECTORY)
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# room: the folder; allowed: the rooms it may include, besides itself.
function(check_room room)
  set(allowed ${ARGN})
  file(GLOB files "${SOURCE_DIR}/${room}/*.h" "${SOURCE_DIR}/${room}/*.cpp" "${SOURCE_DIR}/${room}/*.c")
  if(NOT files)
    list(APPEND violations "${room}: a room with no files (moved? the rules follow the code)")
  endif()
  set(arrows "")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${file}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" target "${line}")
      room_of("${target}" to)
      if(to STREQUAL room)
        continue()
      endif()
      list(FIND allowed "${to}" at)
      if(at EQUAL -1)
        list(JOIN allowed ", " may)
        list(APPEND violations "${name} includes ${target} (${room} may include ${may})")
      endif()
      list(APPEND arrows "${to}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES arrows)
  set(arrows_${room} "${arrows}" PARENT_SCOPE)
  set(rooms ${rooms} ${room} PARENT_SCOPE)
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

# The product, from the operating system up.
check_room(platform)
check_room(recording)
# The device interface every back end meets, and the null device.
check_room(audio/device)
# The record the sections share holds the device's types.
check_room(state audio/device)
# The configuration reader opens its file through the platform.
check_room(profile state platform)
# The WAV reader and the bank.
check_room(audio audio/device profile state platform)
# A lost device reopened, on a thread of the platform's.
check_room(audio/recovery audio/device platform)
# The back ends: OpenAL Soft's (its watch of the default output on a thread
# of the platform's), the stream to the sound server on OpenAL Soft's
# mixing, DirectSound's.
check_room(audio/openal audio/device platform)
check_room(audio/pulse audio/openal audio/device platform)
check_room(audio/directsound audio/device)
check_room(playback audio audio/device profile state)
# The boundary: the exports, the calls they make, the platform's back end.
check_room(plugin include/kosound playback audio audio/device audio/recovery audio/openal audio/pulse
           audio/directsound profile state recording platform)

# The tools stand on the product and on each other one way: common, then
# the demo bank, the replay, the analysis (which renders a flight as the
# replay does, through the demo bank's flight), the check's report on it,
# and the studio on them all; no room of the product includes a tool (their
# rules above).
set(product include/kosound plugin playback audio audio/device audio/recovery audio/openal audio/pulse
    audio/directsound profile state recording platform)
# A tool hosts the plug-in in its process through the exports' own calls.
check_room(tools/common audio audio/device audio/recovery audio/openal platform plugin state)
check_room(tools/demo_bank tools/common)
check_room(tools/replay tools/common ${product})
check_room(tools/analysis tools/replay tools/demo_bank tools/common audio audio/device platform profile state)
check_room(tools/check tools/analysis tools/common ${product})
check_room(tools/studio tools/check tools/analysis tools/replay tools/demo_bank tools/common ${product})

# No cycle: rooms that include no room left are taken away until none is
# left; a room that stays reaches itself again.
set(left ${rooms})
set(progress TRUE)
while(progress)
  set(progress FALSE)
  set(still "")
  foreach(room IN LISTS left)
    set(blocked FALSE)
    foreach(to IN LISTS arrows_${room})
      list(FIND left "${to}" at)
      if(NOT at EQUAL -1)
        set(blocked TRUE)
      endif()
    endforeach()
    if(blocked)
      list(APPEND still ${room})
    else()
      set(progress TRUE)
    endif()
  endforeach()
  set(left ${still})
endwhile()
if(left)
  foreach(room IN LISTS left)
    list(JOIN arrows_${room} ", " to)
    list(APPEND violations "${room} is on a cycle, or stands on one: it includes ${to}")
  endforeach()
endif()

# A room that holds files yet has no rule here is not checked: every folder
# of the product and the tools has one.
cmake_policy(SET CMP0009 NEW)
set(patterns "")
foreach(top audio platform playback plugin profile recording state tools)
  list(APPEND patterns "${SOURCE_DIR}/${top}/*.h" "${SOURCE_DIR}/${top}/*.cpp" "${SOURCE_DIR}/${top}/*.c")
endforeach()
file(GLOB_RECURSE all RELATIVE "${SOURCE_DIR}" ${patterns})
foreach(path IN LISTS all)
  room_of("${path}" room)
  list(FIND rooms "${room}" at)
  if(at EQUAL -1)
    list(APPEND violations "${path}: its room ${room} has no rule")
  endif()
endforeach()
list(REMOVE_DUPLICATES violations)

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "include graph:\n  ${text}")
endif()
list(LENGTH rooms count)
message(STATUS "include graph: ${count} rooms, every arrow one way, no cycle")
