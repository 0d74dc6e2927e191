# Writes the web app's built-in files as C++ source (PageFiles(), see service/http/pages.h): the
# page's bundle, stylesheet and icons under names that carry their content's digest, index.html
# rewritten to load them by those names and to name the web app manifest, and the manifest.
# Run as a script at build time:
#   cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<dir> -DOUTPUT=<file.cc> -DICON_SMALL=<png> -DICON_SMALL_SIZE=<n>
#         -DICON_LARGE=<png> -DICON_LARGE_SIZE=<n> -P cmake/WebApp.cmake
foreach(var SOURCE_DIR WORK_DIR OUTPUT ICON_SMALL ICON_SMALL_SIZE ICON_LARGE ICON_LARGE_SIZE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "WebApp.cmake: ${var} is not set")
  endif()
endforeach()

set(page_names "")
set(page_types "")
set(page_immutable "")
set(page_etags "")
set(page_paths "")

# Adds `path` as `name` (when `hashed`, "/stem.DIGEST.ext" is made of `name` "/stem.ext") and sets
# `out_name` to the name it is served under.
function(web_app_add out_name name type hashed path)
  file(SHA256 "${path}" digest)
  string(SUBSTRING "${digest}" 0 16 short)
  if(hashed)
    string(REGEX REPLACE "^(.*)\\.([^.]+)$" "\\1.${short}.\\2" name "${name}")
  endif()
  set(page_names ${page_names} "${name}" PARENT_SCOPE)
  string(REPLACE ";" "|" type "${type}")  # kept whole in the list; put back when written
  set(page_types ${page_types} "${type}" PARENT_SCOPE)
  set(page_immutable ${page_immutable} ${hashed} PARENT_SCOPE)
  set(page_etags ${page_etags} "${short}" PARENT_SCOPE)
  set(page_paths ${page_paths} "${path}" PARENT_SCOPE)
  set(${out_name} "${name}" PARENT_SCOPE)
endfunction()

web_app_add(script_name "/app.js" "text/javascript; charset=utf-8" true "${SOURCE_DIR}/ui/app.js")
web_app_add(styles_name "/styles.css" "text/css; charset=utf-8" true "${SOURCE_DIR}/ui/styles.css")
web_app_add(svg_name "/icon.svg" "image/svg+xml" true "${SOURCE_DIR}/icons/icon.svg")
web_app_add(small_name "/icon-${ICON_SMALL_SIZE}.png" "image/png" true "${ICON_SMALL}")
web_app_add(large_name "/icon-${ICON_LARGE_SIZE}.png" "image/png" true "${ICON_LARGE}")

# index.html: the same page as the desktop host's, loading the files by their digest names.
file(READ "${SOURCE_DIR}/ui/index.html" html)
string(REGEX REPLACE "href=\"styles\\.css(\\?[^\"]*)?\"" "href=\"${styles_name}\"" html "${html}")
string(REGEX REPLACE "src=\"app\\.js(\\?[^\"]*)?\"" "src=\"${script_name}\"" html "${html}")
foreach(name IN ITEMS "${styles_name}" "${script_name}")
  string(FIND "${html}" "\"${name}\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "WebApp.cmake: ui/index.html no longer loads styles.css and app.js as it did; "
                        "update cmake/WebApp.cmake to the new form")
  endif()
endforeach()
# The page reaches under a phone's notch and rounded corners; its stylesheet keeps to the safe area.
string(REPLACE "content=\"width=device-width, initial-scale=1.0\"" "content=\"width=device-width, initial-scale=1.0, viewport-fit=cover\""
       html "${html}")
string(FIND "${html}" "viewport-fit=cover" at)
if(at EQUAL -1)
  message(FATAL_ERROR "WebApp.cmake: ui/index.html no longer has the viewport line it had; update cmake/WebApp.cmake")
endif()
# vetrio-web-app tells the page that it is served by the service on its own origin (ui/src/web-app.js).
set(head "<meta name=\"vetrio-web-app\" content=\"1\">
<meta name=\"theme-color\" content=\"#f5f5f7\" media=\"(prefers-color-scheme: light)\">
<meta name=\"theme-color\" content=\"#161618\" media=\"(prefers-color-scheme: dark)\">
<link rel=\"manifest\" href=\"/manifest.webmanifest\">
<link rel=\"icon\" type=\"image/svg+xml\" href=\"${svg_name}\">
<link rel=\"apple-touch-icon\" href=\"${small_name}\">
</head>")
string(REPLACE "</head>" "${head}" html "${html}")
file(WRITE "${WORK_DIR}/index.html" "${html}")
web_app_add(index_name "/index.html" "text/html; charset=utf-8" false "${WORK_DIR}/index.html")

file(WRITE "${WORK_DIR}/manifest.webmanifest" "{
  \"name\": \"理迅\",
  \"short_name\": \"理迅\",
  \"lang\": \"zh-CN\",
  \"start_url\": \"/\",
  \"scope\": \"/\",
  \"display\": \"standalone\",
  \"background_color\": \"#f5f5f7\",
  \"theme_color\": \"#f5f5f7\",
  \"icons\": [
    {\"src\": \"${small_name}\", \"sizes\": \"${ICON_SMALL_SIZE}x${ICON_SMALL_SIZE}\", \"type\": \"image/png\"},
    {\"src\": \"${large_name}\", \"sizes\": \"${ICON_LARGE_SIZE}x${ICON_LARGE_SIZE}\", \"type\": \"image/png\"},
    {\"src\": \"${svg_name}\", \"sizes\": \"any\", \"type\": \"image/svg+xml\"}
  ],
  \"share_target\": {
    \"action\": \"/share-target\",
    \"method\": \"POST\",
    \"enctype\": \"multipart/form-data\",
    \"params\": {
      \"title\": \"title\",
      \"text\": \"text\",
      \"url\": \"url\",
      \"files\": [{\"name\": \"images\", \"accept\": [\"image/*\"]}]
    }
  }
}
")
web_app_add(manifest_name "/manifest.webmanifest" "application/manifest+json" false "${WORK_DIR}/manifest.webmanifest")

# The service worker (ui/sw.js, bundled from ui/src/sw.js) under its fixed name, so that its scope
# is "/" and browsers check it on each start: the shell it keeps for offline starts is this
# build's, and the digest of those names is its version, so a new build replaces the old cache.
set(shell "\"/\"")
foreach(name IN LISTS page_names)
  if(NOT name STREQUAL "/index.html")
    string(APPEND shell ", \"${name}\"")
  endif()
endforeach()
string(SHA256 shell_digest "${shell} ${page_etags}")
string(SUBSTRING "${shell_digest}" 0 16 shell_version)
file(READ "${SOURCE_DIR}/ui/sw.js" worker)
string(REPLACE "var SHELL = [\"/\"];" "var SHELL = [${shell}];" worker "${worker}")
string(REPLACE "var VERSION = \"dev\";" "var VERSION = \"${shell_version}\";" worker "${worker}")
string(FIND "${worker}" "${shell_version}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "WebApp.cmake: ui/sw.js no longer declares SHELL and VERSION as it did; update cmake/WebApp.cmake")
endif()
file(WRITE "${WORK_DIR}/sw.js" "${worker}")
web_app_add(worker_name "/sw.js" "text/javascript; charset=utf-8" false "${WORK_DIR}/sw.js")

# The source: one byte array a file, then the table.
set(source "// Generated by cmake/WebApp.cmake from ui/ and icons/. Do not edit.\n#include \"http/pages.h\"\n\n")
string(APPEND source "namespace vetrio::service {\nnamespace {\n\n")
set(table "")
list(LENGTH page_names count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET page_names ${i} name)
  list(GET page_types ${i} type)
  string(REPLACE "|" ";" type "${type}")
  list(GET page_immutable ${i} immutable)
  list(GET page_etags ${i} etag)
  list(GET page_paths ${i} path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "(................................................................)" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND source "// ${path}: ${size} bytes\nconstexpr unsigned char kFile${i}[] = {\n${bytes}\n};\n\n")
  if(immutable)
    set(flag true)
  else()
    set(flag false)
  endif()
  string(APPEND table "    {\"${name}\", \"${type}\", ${flag}, \"\\\"${etag}\\\"\", kFile${i}},\n")
endforeach()
string(APPEND source "constexpr PageFile kPageFiles[] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND source "std::span<const PageFile> PageFiles() { return kPageFiles; }\n\n}  // namespace vetrio::service\n")
file(WRITE "${OUTPUT}.tmp" "${source}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
