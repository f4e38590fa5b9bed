# The build machine's own qv-embed for a cross build (cmake/host-tools): the
# target qv-embed-host and QV_HOST_EMBED, the program's path.
include(ExternalProject)
set(QV_HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
set(QV_HOST_EMBED ${QV_HOST_TOOLS_DIR}/embed/qv-embed)
ExternalProject_Add(qv-embed-host
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/host-tools
  BINARY_DIR ${QV_HOST_TOOLS_DIR}
  CMAKE_ARGS -DQV_SOURCE_DIR=${CMAKE_SOURCE_DIR} -DCMAKE_BUILD_TYPE=Release
  INSTALL_COMMAND ""
  # Its sources are in this tree: it is checked on every build.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${QV_HOST_EMBED})
