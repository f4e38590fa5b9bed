# The Windows setup program: `cmake --build build-windows --target setup`
# (or scripts/package-windows) writes
# build-windows/quarvelin-vpn-<version>-setup.exe with NSIS's makensis, from
# resources/windows/quarvelin-vpn.nsi and the program in this tree:
# quarvelin-vpn.exe (stripped of its debugging information) and the
# WebView2Loader.dll beside it.
if(NOT WIN32)
  return()
endif()
if(NOT TARGET quarvelin-vpn)
  add_custom_target(setup COMMAND ${CMAKE_COMMAND} -E echo "This tree builds no quarvelin-vpn.exe: no setup program")
  return()
endif()

# One version: project()'s. The program's version record and its compiled-in
# version must say the same as the setup program registers.
foreach(qv_source app/app_identity.h resources/quarvelin-vpn.rc)
  file(STRINGS ${CMAKE_SOURCE_DIR}/${qv_source} qv_line REGEX "(kProductVersion = |\"ProductVersion\", )\"")
  string(REGEX MATCH "\"([0-9.]+)\"[^\"]*$" qv_match "${qv_line}")
  if(NOT CMAKE_MATCH_1 STREQUAL CMAKE_PROJECT_VERSION)
    message(FATAL_ERROR "${qv_source} says version \"${CMAKE_MATCH_1}\", project() says "
                        "${CMAKE_PROJECT_VERSION}: give both the same")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${qv_source})
endforeach()

find_program(QV_MAKENSIS makensis)
set(QV_SETUP_FILE ${CMAKE_BINARY_DIR}/quarvelin-vpn-${CMAKE_PROJECT_VERSION}-setup.exe)
set(QV_SETUP_STAGE ${CMAKE_BINARY_DIR}/setup-files)
set(QV_SETUP_SCRIPT ${CMAKE_SOURCE_DIR}/resources/windows/quarvelin-vpn.nsi)
file(GLOB QV_SETUP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/windows/*)

if(NOT QV_MAKENSIS)
  add_custom_target(setup
    COMMAND ${CMAKE_COMMAND} -E echo "makensis not found: install Debian's nsis (scripts/setup does)"
    COMMAND ${CMAKE_COMMAND} -E false)
  return()
endif()

add_custom_command(OUTPUT ${QV_SETUP_FILE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QV_SETUP_STAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_SETUP_STAGE}
  COMMAND ${CMAKE_STRIP} -o ${QV_SETUP_STAGE}/quarvelin-vpn.exe $<TARGET_FILE:quarvelin-vpn>
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE_DIR:quarvelin-vpn>/WebView2Loader.dll ${QV_SETUP_STAGE}/
  COMMAND ${QV_MAKENSIS} -V2 -WX -DQV_VERSION=${CMAKE_PROJECT_VERSION} -DQV_PROGRAM_DIR=${QV_SETUP_STAGE}
          -DQV_OUTFILE=${QV_SETUP_FILE} ${QV_SETUP_SCRIPT}
  DEPENDS quarvelin-vpn $<TARGET_FILE:quarvelin-vpn> ${QV_SETUP_SOURCES} ${CMAKE_SOURCE_DIR}/resources/icons/quarvelin-vpn.ico
  COMMENT "Making the setup program ${QV_SETUP_FILE}"
  VERBATIM)
add_custom_target(setup DEPENDS ${QV_SETUP_FILE})
