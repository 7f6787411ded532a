# The arrows between the folders go one way: no section (audio, playback,
# profile) includes the boundary in plugin/; the state record includes only
# the device interface and the profile tables it holds; a back end includes
# only the device interface besides its own folder; the recorder includes
# nothing of the others; the tools' folders go one way among themselves.
# Usage: cmake -DSOURCE_DIR=... -P check_include_graph.cmake

set(violations "")

function(check_folder folder allowed_regex)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${file}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" target "${line}")
      if(NOT target MATCHES "${allowed_regex}")
        list(APPEND violations "${name} includes ${target}")
      endif()
    endforeach()
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

# Back ends first: their folders are inside audio/ and stricter than it.
# The OpenAL back end watches the default output on a thread of its own.
check_folder(audio/openal "^(audio/openal/|audio/sound_device\\.h$|platform/background_thread\\.h$)")
check_folder(audio/directsound "^(audio/directsound/|audio/sound_device\\.h$)")
# The recovering device knows the device interface and starts its thread
# through the platform.
check_folder(audio/recovery "^(audio/recovery/|audio/sound_device\\.h$|platform/background_thread\\.h$)")
check_folder(audio "^(audio/|profile/|state/|platform/)")
# The operating system: nothing of the system's own.
check_folder(platform "^platform/")
# The configuration reader opens its file through the platform, as the WAV
# reader does.
check_folder(profile "^(profile/|state/|platform/regular_file\\.h$)")
check_folder(playback "^(playback/|audio/|profile/|state/)")
check_folder(state "^(state/|audio/sound_device\\.h$|profile/vehicle_profile_tables\\.h$)")
# A recording is text about calls: it knows nothing of the sections.
check_folder(recording "^recording/")

# The tools stand on the product and on each other one way: common, then
# the demo bank, the replay, the analysis (which renders a flight as the
# replay does, through the demo bank's flight), the check's report on it,
# and the studio on them all; no folder of the product includes a tool (its
# rules above).
set(product "audio/|platform/|plugin/|profile/|recording/|state/|include/kosound/")
# A tool hosts the plug-in in its process through the exports' own calls.
check_folder(tools/common "^(tools/common/|audio/|platform/|plugin/module_calls\\.h$|state/)")
check_folder(tools/demo_bank "^(tools/demo_bank/|tools/common/)")
check_folder(tools/mixer "^(tools/mixer/|audio/sound_device\\.h$)")
check_folder(tools/replay "^(tools/replay/|tools/mixer/|tools/common/|audio/|platform/|plugin/|recording/|include/kosound/)")
check_folder(tools/analysis "^(tools/analysis/|tools/replay/|tools/demo_bank/|tools/common/|audio/|platform/|profile/)")
check_folder(tools/check "^(tools/check/|tools/analysis/|tools/common/|audio/|platform/|profile/|state/|include/kosound/)")
check_folder(tools/studio "^(tools/studio/|tools/check/|tools/analysis/|tools/replay/|tools/demo_bank/|tools/common/|${product})")

# The device interface and the profile tables are types only: they include
# neither the record nor a section's entry points.
foreach(leaf audio/sound_device.h profile/vehicle_profile_tables.h)
  file(STRINGS "${SOURCE_DIR}/${leaf}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    list(APPEND violations "${leaf} includes ${line}")
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "include graph:\n  ${text}")
endif()
message(STATUS "include graph: every arrow goes one way")
