# The Debian package: `cmake --build build --target package` writes
# build/quarvelin-vpn_<version>_<arch>.deb, which installs under /usr what
# `cmake --install` installs: the program, the tunnel helper with its polkit
# action, the desktop entry, the icons and the AppStream metainfo.
#
# The helper's path is compiled into the program and written into the polkit
# action, both from CMAKE_INSTALL_PREFIX. A tree configured for /usr is
# packaged as it is; any other tree (the default /usr/local) packages a tree
# of its own beside it, build/package-tree, configured for /usr with the same
# build type, service address and compiler, which the package target keeps
# up to date (the first time it builds it whole).
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(QV_PACKAGE_PREFIX /usr)

# One version: project()'s. The program's own and the metainfo's newest
# release must say the same.
file(STRINGS ${CMAKE_SOURCE_DIR}/app/app_identity.h qv_line REGEX "kProductVersion = \"")
string(REGEX MATCH "\"([^\"]*)\"" qv_match "${qv_line}")
if(NOT CMAKE_MATCH_1 STREQUAL CMAKE_PROJECT_VERSION)
  message(FATAL_ERROR "app/app_identity.h says version \"${CMAKE_MATCH_1}\", project() says "
                      "${CMAKE_PROJECT_VERSION}: give both the same")
endif()
set(QV_METAINFO ${CMAKE_SOURCE_DIR}/resources/linux/me.quarvelin.vpn.metainfo.xml)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/app_identity.h ${QV_METAINFO})
file(STRINGS ${QV_METAINFO} qv_line REGEX "<release " LIMIT_COUNT 1)
string(REGEX MATCH "version=\"([^\"]*)\"" qv_match "${qv_line}")
if(NOT CMAKE_MATCH_1 STREQUAL CMAKE_PROJECT_VERSION)
  message(FATAL_ERROR "the newest release in ${QV_METAINFO} is \"${CMAKE_MATCH_1}\", the project is "
                      "${CMAKE_PROJECT_VERSION}: add a <release> for it")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarvelin-vpn)
set(CPACK_PACKAGE_VERSION ${CMAKE_PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quarvelin")
set(CPACK_PACKAGE_CONTACT "Quarvelin VPN <support@quarvelin.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://quarvelin.example")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Quarvelin VPN service")
set(CPACK_PACKAGE_DESCRIPTION [[
Sign in with a Quarvelin VPN account, pick an exit location and connect:
traffic then leaves through that location over a WireGuard tunnel. A small
helper brings the tunnel up and down with wg-quick, holds a kill switch
while a full tunnel is meant to run, and points DNS at the tunnel; pkexec
runs it for the user of the active session.]])
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The shared libraries (WebKitGTK, curl, ...) come from dpkg-shlibdeps; the
# programs the helper runs are named here. pkexec and a polkit agent are what
# a desktop user needs to connect (root runs the helper directly); nft holds
# the kill switch. DNS needs nothing more: the helper uses systemd-resolved or
# resolvconf where there is one, /etc/resolv.conf otherwise.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "wireguard-tools, iproute2, nftables")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, policykit-1-gnome | polkit-1-auth-agent")

# `package_source`: the sources alone.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/node_modules/" "/tests/page/\\\\.artifacts/"
    "/__pycache__/" "\\\\.pyc$")

# Read by cpack for each kind of package before it installs anything: the
# Debian package's prefix (the source tarball has none) and, in a tree
# configured for another prefix, the /usr tree the Debian package is made
# from, configured and built there.
cmake_path(SET qv_prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}/")
set(QV_PACKAGE_TREE "")
set(QV_PACKAGE_TREE_ARGS "")
if(NOT qv_prefix STREQUAL "${QV_PACKAGE_PREFIX}/")
  set(QV_PACKAGE_TREE ${CMAKE_BINARY_DIR}/package-tree)
  set(QV_PACKAGE_TREE_ARGS
    -G "${CMAKE_GENERATOR}"
    -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}
    -DCMAKE_EXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}
    -DCMAKE_PREFIX_PATH=${CMAKE_PREFIX_PATH}
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DCMAKE_INSTALL_PREFIX=${QV_PACKAGE_PREFIX}
    -DQV_API_BASE=${QV_API_BASE}
    -DQV_SANITIZE=${QV_SANITIZE}
    -DQV_BUILD_SHELL=${QV_BUILD_SHELL}
    -DQV_BUILD_DEVSERVICE=OFF
    -DBUILD_TESTING=OFF)
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT [==[
# Written by cmake/packaging.cmake.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "@QV_PACKAGE_PREFIX@")
  set(qv_tree "@QV_PACKAGE_TREE@")
  if(qv_tree)
    set(CPACK_INSTALL_CMAKE_PROJECTS "${qv_tree};@CMAKE_PROJECT_NAME@;ALL;/")
    set(qv_args [====[@QV_PACKAGE_TREE_ARGS@]====])
    set(qv_stamp "${qv_tree}/qv-package-tree-args.txt")
    set(qv_old "")
    if(EXISTS "${qv_stamp}" AND EXISTS "${qv_tree}/CMakeCache.txt")
      file(READ "${qv_stamp}" qv_old)
    endif()
    if(NOT qv_old STREQUAL qv_args)
      message(STATUS "Configuring the package tree ${qv_tree} for @QV_PACKAGE_PREFIX@")
      execute_process(COMMAND "@CMAKE_COMMAND@" -S "@CMAKE_SOURCE_DIR@" -B "${qv_tree}" ${qv_args}
                      RESULT_VARIABLE qv_failed)
      if(qv_failed)
        message(FATAL_ERROR "configuring ${qv_tree} failed")
      endif()
      file(WRITE "${qv_stamp}" "${qv_args}")
    endif()
    # A make above this one passes its -j but not its job server.
    set(qv_jobs "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}")
    if("$ENV{MAKEFLAGS}" MATCHES "(^| )-j *([0-9]+)")
      set(qv_jobs "${CMAKE_MATCH_2}")
    endif()
    if(NOT qv_jobs)
      cmake_host_system_information(RESULT qv_jobs QUERY NUMBER_OF_LOGICAL_CORES)
    endif()
    message(STATUS "Building the package tree ${qv_tree}")
    execute_process(COMMAND "@CMAKE_COMMAND@" -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
                            "@CMAKE_COMMAND@" --build "${qv_tree}" --parallel ${qv_jobs}
                    RESULT_VARIABLE qv_failed)
    if(qv_failed)
      message(FATAL_ERROR "building ${qv_tree} failed")
    endif()
  endif()
endif()
]==])

include(CPack)
