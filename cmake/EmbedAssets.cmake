# cmake -DDIST=<folder> -DOUT=<file.cpp> -P EmbedAssets.cmake
# Writes a C++ source that embeds every file under DIST (with .incbin) and a table
# of {path, mime type, bytes}. Each file's hash is written beside it, so the source
# changes, and is compiled again, whenever a file's content does.
if(NOT EXISTS "${DIST}/index.html")
  message(FATAL_ERROR "no front-end build in ${DIST}")
endif()
file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)

function(mime_of name out)
  get_filename_component(ext "${name}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(types
    .html text/html .js text/javascript .mjs text/javascript .css text/css .json application/json
    .png image/png .svg image/svg+xml .ico image/x-icon .woff font/woff .woff2 font/woff2 .ttf font/ttf
    .txt text/plain)
  set(result "application/octet-stream")
  list(LENGTH types n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    list(GET types ${i} key)
    if(key STREQUAL ext)
      math(EXPR j "${i} + 1")
      list(GET types ${j} result)
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(asm "")
set(decls "")
set(table "")
set(index 0)
foreach(rel ${files})
  if(rel MATCHES "\\.map$")
    continue()
  endif()
  file(SHA256 "${DIST}/${rel}" hash)
  mime_of("${rel}" mime)
  set(sym "nokrem_asset_${index}")
  string(APPEND asm "    \".balign 16\\n.global ${sym}\\n${sym}:\\n.incbin \\\"${DIST}/${rel}\\\"\\n.global ${sym}_end\\n${sym}_end:\\n.byte 0\\n\"  // ${hash}\n")
  string(APPEND decls "extern \"C\" const unsigned char ${sym}[];\nextern \"C\" const unsigned char ${sym}_end[];\n")
  string(APPEND table "    {\"/${rel}\", \"${mime}\", {${sym}, static_cast<std::size_t>(${sym}_end - ${sym})}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from the front-end build; do not edit.
#include \"shell/assets.h\"

__asm__(\".section .rodata\\n\"
${asm}    \".previous\\n\");

${decls}
namespace nokrem::shell {

std::span<const Asset> embedded_assets() {
    static const Asset assets[] = {
${table}    };
    return assets;
}

}  // namespace nokrem::shell
")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
