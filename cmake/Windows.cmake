# The Windows x64 host, included by CMakeLists.txt when building for Windows
# (cross-built with cmake/mingw-w64-x86_64.cmake; see scripts/build-windows.sh).

target_sources(vetrio_host PRIVATE ${VETRIO_WINDOWS_SOURCES})
# The wide-character Win32 functions and macros; no min/max macros.
target_compile_definitions(vetrio_host PUBLIC UNICODE _UNICODE NOMINMAX)
# mingw's GCC 12 reports impossible overlaps inside std::string's own copies at
# -O2 (GCC bug 105329); the report says nothing about our code.
target_compile_options(vetrio_host PUBLIC -Wno-restrict)
target_link_libraries(vetrio_host PUBLIC
  bcrypt    # BCryptGenRandom, where ProcessPrng is missing
  crypt32   # CryptProtectData / CryptUnprotectData
  dwmapi    # DwmSetWindowAttribute: a dark frame in dark mode
  shlwapi   # SHCreateMemStream: the stored files' response bodies
  ole32     # COM for WebView2
  shell32   # SHGetKnownFolderPath: the per-user profile folder
  advapi32 user32 gdi32)

# ---- Resources: version, icon group, side-by-side manifest --------------------
enable_language(RC)
# The resource script is UTF-8; without the code page windres reads the
# Chinese strings as the ANSI code page and mangles them.
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")

file(READ "${PROJECT_SOURCE_DIR}/manifest.json" vetrio_manifest_json)
foreach(field companyName fileDescription fileVersion productName productVersion)
  string(JSON value ERROR_VARIABLE error GET "${vetrio_manifest_json}" versionResource ${field})
  if(error)
    message(FATAL_ERROR "manifest.json: versionResource.${field} is missing (${error})")
  endif()
  if(value MATCHES "[\"\\\\]")
    message(FATAL_ERROR "manifest.json: versionResource.${field} holds a quote or backslash")
  endif()
  set(vetrio_rc_${field} "${value}")
endforeach()
if(NOT vetrio_rc_fileVersion MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "manifest.json: versionResource.fileVersion '${vetrio_rc_fileVersion}' is not major.minor.patch")
endif()
set(VETRIO_RC_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
set(VETRIO_RC_VERSION_DOTS "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
# The assembly name of the side-by-side manifest: the app identifier, read
# here so that nothing but a reverse-DNS name can reach the XML.
string(JSON VETRIO_RC_IDENTIFIER ERROR_VARIABLE error GET "${vetrio_manifest_json}" identifier)
if(error OR NOT VETRIO_RC_IDENTIFIER MATCHES "^[A-Za-z0-9]+(\\.[A-Za-z0-9-]+)+$")
  message(FATAL_ERROR "manifest.json: identifier '${VETRIO_RC_IDENTIFIER}' is not a reverse-DNS name")
endif()
set(VETRIO_RC_COMPANY "${vetrio_rc_companyName}")
set(VETRIO_RC_FILE_DESCRIPTION "${vetrio_rc_fileDescription}")
set(VETRIO_RC_FILE_VERSION "${vetrio_rc_fileVersion}")
set(VETRIO_RC_PRODUCT_NAME "${vetrio_rc_productName}")
set(VETRIO_RC_PRODUCT_VERSION "${vetrio_rc_productVersion}")
set(VETRIO_RC_ICON "${PROJECT_SOURCE_DIR}/icons/icon.ico")
set(VETRIO_RC_MANIFEST "${VETRIO_GENERATED_DIR}/app.manifest")
if(NOT EXISTS "${VETRIO_RC_ICON}")
  message(FATAL_ERROR "icons/icon.ico is missing: it is made by the icon generator (cmake --build build --target icons)")
endif()
configure_file("${PROJECT_SOURCE_DIR}/host/windows/app.manifest.in" "${VETRIO_RC_MANIFEST}" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/host/windows/app.rc.in" "${VETRIO_GENERATED_DIR}/app.rc" @ONLY)
set_source_files_properties("${VETRIO_GENERATED_DIR}/app.rc" PROPERTIES
  OBJECT_DEPENDS "${VETRIO_RC_ICON};${VETRIO_RC_MANIFEST}")

# ---- The executable: GUI subsystem (WIN32 = -mwindows), static runtime ---------
add_executable(vetrio WIN32 host/main.cc "${VETRIO_GENERATED_DIR}/app.rc")
target_link_libraries(vetrio PRIVATE vetrio_host)

# ---- Programs of the wine suite (tests/wine/run.sh) ----------------------------
option(VETRIO_BUILD_WINE_TESTS "Build the Win32 test programs that tests/wine/run.sh runs" ON)
if(VETRIO_BUILD_WINE_TESTS)
  add_subdirectory(tests/wine)
endif()
