# The WebView2 SDK for the Windows tree, as cmake/webview2/restore put it into
# the build tree: the target `webview2_sdk` (its header, as a system header)
# and QV_WEBVIEW2_LOADER_DLL, the x64 loader shipped beside the program.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/webview2/webview2-sdk.csproj QV_WEBVIEW2_REFERENCE
     REGEX "Include=\"Microsoft.Web.WebView2\"")
string(REGEX REPLACE ".*Version=\"([^\"]+)\".*" "\\1" QV_WEBVIEW2_VERSION "${QV_WEBVIEW2_REFERENCE}")
set(QV_WEBVIEW2_PACKAGE ${CMAKE_BINARY_DIR}/webview2-sdk/packages/microsoft.web.webview2/${QV_WEBVIEW2_VERSION})
set(QV_WEBVIEW2_HEADER ${QV_WEBVIEW2_PACKAGE}/build/native/include/WebView2.h)
set(QV_WEBVIEW2_LOADER_DLL ${QV_WEBVIEW2_PACKAGE}/runtimes/win-x64/native/WebView2Loader.dll)
if(NOT EXISTS ${QV_WEBVIEW2_HEADER} OR NOT EXISTS ${QV_WEBVIEW2_LOADER_DLL})
  message(FATAL_ERROR "The WebView2 SDK ${QV_WEBVIEW2_VERSION} is not in ${CMAKE_BINARY_DIR}/webview2-sdk: "
                      "run cmake/webview2/restore ${CMAKE_BINARY_DIR} (scripts/build-windows does)")
endif()

set(QV_WEBVIEW2_SHIM ${CMAKE_BINARY_DIR}/webview2-sdk/include)
file(MAKE_DIRECTORY ${QV_WEBVIEW2_SHIM})
# The header names MinGW's eventtoken.h in the letter case of Windows' SDK.
find_file(QV_MINGW_EVENTTOKEN eventtoken.h REQUIRED)
file(CREATE_LINK ${QV_MINGW_EVENTTOKEN} ${QV_WEBVIEW2_SHIM}/EventToken.h SYMBOLIC)

# GCC has no __declspec(uuid): the interface ids the header gives as
# MIDL_INTERFACE("...") are declared for MinGW's __uuidof, read from the
# header itself, never written out by hand.
file(READ ${QV_WEBVIEW2_HEADER} QV_WEBVIEW2_TEXT)
string(REGEX MATCHALL "MIDL_INTERFACE\\(\"[0-9a-fA-F-]+\"\\)[ \t\r\n]+[A-Za-z0-9_]+" QV_WEBVIEW2_IIDS "${QV_WEBVIEW2_TEXT}")
set(QV_WEBVIEW2_UUIDS "// Generated from WebView2.h ${QV_WEBVIEW2_VERSION} by cmake/webview2.cmake.\n#pragma once\n#include \"WebView2.h\"\n")
foreach(entry ${QV_WEBVIEW2_IIDS})
  string(REGEX REPLACE "MIDL_INTERFACE\\(\"([0-9a-fA-F-]+)\"\\)[ \t\r\n]+([A-Za-z0-9_]+)" "\\1;\\2" parts "${entry}")
  list(GET parts 0 uuid)
  list(GET parts 1 name)
  set(bytes "")
  foreach(at 19 21 24 26 28 30 32 34)
    string(SUBSTRING ${uuid} ${at} 2 byte)
    string(APPEND bytes ", 0x${byte}")
  endforeach()
  string(SUBSTRING ${uuid} 0 8 l)
  string(SUBSTRING ${uuid} 9 4 w1)
  string(SUBSTRING ${uuid} 14 4 w2)
  string(APPEND QV_WEBVIEW2_UUIDS "__CRT_UUID_DECL(${name}, 0x${l}, 0x${w1}, 0x${w2}${bytes})\n")
endforeach()
# The runtime version this SDK was made for, which the environment options
# name (the SDK's own options header needs MSVC's WRL).
file(STRINGS ${QV_WEBVIEW2_PACKAGE}/build/native/include/WebView2EnvironmentOptions.h QV_WEBVIEW2_TARGET
     REGEX "^#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION ")
if(NOT QV_WEBVIEW2_TARGET)
  message(FATAL_ERROR "WebView2EnvironmentOptions.h ${QV_WEBVIEW2_VERSION} names no target runtime version")
endif()
string(APPEND QV_WEBVIEW2_UUIDS "${QV_WEBVIEW2_TARGET}\n")
file(CONFIGURE OUTPUT ${QV_WEBVIEW2_SHIM}/webview2_mingw.h CONTENT "${QV_WEBVIEW2_UUIDS}")

add_library(webview2_sdk INTERFACE)
target_include_directories(webview2_sdk SYSTEM INTERFACE ${QV_WEBVIEW2_SHIM} ${QV_WEBVIEW2_PACKAGE}/build/native/include)
