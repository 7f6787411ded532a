# Every source file of the tree meets .clang-format, as clang-format 14
# (Debian 12's) formats it; a file that does not is named with its first
# difference. Usage: cmake -DSOURCE_DIR=... -DCLANG_FORMAT=... -P check_format.cmake
cmake_policy(SET CMP0009 NEW)
set(patterns "")
foreach(top audio bench examples fuzz include platform playback plugin profile recording state tests tools)
  foreach(ext c cpp h)
    list(APPEND patterns "${SOURCE_DIR}/${top}/*.${ext}")
  endforeach()
endforeach()
file(GLOB_RECURSE files ${patterns})
list(FILTER files EXCLUDE REGEX "/fuzz/corpus/")
execute_process(COMMAND ${CLANG_FORMAT} --style=file --dry-run --Werror ${files}
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE status ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  string(SUBSTRING "${said}" 0 4000 said)
  message(FATAL_ERROR "not as .clang-format lays it out (clang-format -i FILE mends it):\n${said}")
endif()
list(LENGTH files count)
message(STATUS "${count} files as .clang-format lays them out")
