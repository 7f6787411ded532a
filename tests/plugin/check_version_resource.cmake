# Fails unless the Windows module's version resource says what it is: its
# description names the architecture and the calling convention EXPECTED,
# and its version is the project's (the UTF-16 strings of its resource, as
# Explorer's properties and GetFileVersionInfo read them).
execute_process(COMMAND strings -el ${MODULE} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "strings failed on ${MODULE}")
endif()
string(FIND "${text}" "KoSound sound plug-in, ${EXPECTED}" at)
if(at LESS 0)
  message(FATAL_ERROR "${MODULE}'s version resource does not say \"KoSound sound plug-in, ${EXPECTED}\"")
endif()
string(FIND "${text}" "ProductVersion\n${VERSION}" at)
if(at LESS 0)
  message(FATAL_ERROR "${MODULE}'s version resource does not give version ${VERSION}")
endif()
message(STATUS "${MODULE}: KoSound sound plug-in, ${EXPECTED}, ${VERSION}")
