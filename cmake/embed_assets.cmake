# The pictures and sounds of assets/, as assets/manifest.txt lists them (see
# tools/asset_manifest.py for its format). From the manifest this writes one
# C++ source with the catalogue's tables (name, size, see-through) and every
# file embedded with the assembler's .incbin (or, with VARLETO_EMBED_AS_ARRAYS,
# as byte arrays, for WebAssembly), in list order, and the glyph atlas baked
# from the panel font (frame/panel-glyphs.atlas). With VARLETO_EMBED_WAVES
# off (the browser's build, whose page fetches the sounds as files of their
# own) the waves are listed by name with no bytes. A file the
# manifest names that is missing, or that has another length or picture size
# than it says, stops the build with the file's name. Content hashes are
# compared by the asset tests (tools/check_assets.py).
#
# As a script, checks a folder against the manifest and stops on the first
# bad file:
#   cmake -DASSETS=DIR [-DMANIFEST=FILE] -P cmake/embed_assets.cmake

# Reads the manifest into the lists VARLETO_ASSET_<COLUMN> (one entry an
# item): LIST INDEX FILE KIND SIZE BYTES SHA256 NAME.
function(varleto_read_manifest manifest)
  file(STRINGS "${manifest}" lines ENCODING UTF-8)
  foreach(column LIST INDEX FILE KIND SIZE BYTES SHA256 NAME)
    set(${column} "")
  endforeach()
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    if(NOT line MATCHES "^([a-z]+) +([0-9]+) +([^ ]+) +([a-z]+) +([^ ]+) +([^ ]+) +([^ ]+) +(.+)$")
      message(FATAL_ERROR "${manifest}:${n}: not \"LIST INDEX FILE KIND SIZE BYTES SHA256 NAME\"")
    endif()
    set(i 1)
    foreach(column LIST INDEX FILE KIND SIZE BYTES SHA256 NAME)
      list(APPEND ${column} "${CMAKE_MATCH_${i}}")
      math(EXPR i "${i} + 1")
    endforeach()
  endforeach()
  foreach(column LIST INDEX FILE KIND SIZE BYTES SHA256 NAME)
    set(VARLETO_ASSET_${column} "${${column}}" PARENT_SCOPE)
  endforeach()
endfunction()

# Stops with the file's name unless root/file is there with the length and
# (for a PNG) the picture size the manifest gives.
function(varleto_check_asset root file kind size bytes)
  if(kind STREQUAL "none")
    return()
  endif()
  set(path "${root}/${file}")
  set(fix "run tools/gen_assets.py, or restore assets/ from the repository")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${path}: missing, but assets/manifest.txt lists it; ${fix}")
  endif()
  file(SIZE "${path}" actual)
  if(NOT actual EQUAL bytes)
    message(FATAL_ERROR "${path}: ${actual} bytes, assets/manifest.txt says ${bytes}; ${fix}")
  endif()
  if(file MATCHES "\\.png$")
    file(READ "${path}" ihdr OFFSET 16 LIMIT 8 HEX)
    string(SUBSTRING "${ihdr}" 0 8 w)
    string(SUBSTRING "${ihdr}" 8 8 h)
    math(EXPR w "0x${w}")
    math(EXPR h "0x${h}")
    if(NOT "${w}x${h}" STREQUAL size)
      message(FATAL_ERROR "${path}: a ${w}x${h} picture, assets/manifest.txt says ${size}; ${fix}")
    endif()
  endif()
endfunction()

# Sets open and close in the caller to the assembler's directives around
# embedded bytes: into the read-only section, and back after them. Windows
# objects (COFF) name that section .rdata and know no .previous, so what
# follows goes back to the code.
function(varleto_embed_sections open close)
  if(WIN32)
    set(${open} ".section .rdata,\\\"dr\\\"" PARENT_SCOPE)
    set(${close} ".text" PARENT_SCOPE)
  else()
    set(${open} ".section .rodata" PARENT_SCOPE)
    set(${close} ".previous" PARENT_SCOPE)
  endif()
endfunction()

# Writes out_file, a C++ source that embeds the file at path under the global
# symbols sym and sym_end (for the code that uses them: extern "C" const
# unsigned char sym[], sym_end[]). The source is compiled again when the file
# changes.
function(varleto_embed_one out_file sym path)
  varleto_embed_sections(open_section close_section)
  cmake_path(GET path FILENAME name)
  file(CONFIGURE OUTPUT "${out_file}" CONTENT "// ${name}, embedded by cmake/embed_assets.cmake; do not edit.
__asm__(\"@open_section@\\n\"
        \".balign 16\\n\"
        \".global @sym@\\n\"
        \".global @sym@_end\\n\"
        \"@sym@:\\n\"
        \".incbin \\\"@path@\\\"\\n\"
        \"@sym@_end:\\n\"
        \"@close_section@\\n\");
" @ONLY)
  set_source_files_properties("${out_file}" PROPERTIES OBJECT_DEPENDS "${path}")
endfunction()

# Appends to the caller's asm and body the file at path under the symbols
# sym and sym_end.
macro(varleto_embed_file path sym)
  if(VARLETO_EMBED_AS_ARRAYS)
    # WebAssembly objects have no .incbin: the bytes as an array.
    file(READ "${path}" _hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _hex "${_hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" _hex "${_hex}")
    string(APPEND body "extern \"C\" const unsigned char ${sym}[] = {\n${_hex}};\nextern \"C\" const unsigned char* const ${sym}_end = ${sym} + sizeof ${sym};\n")
  else()
    string(APPEND asm "    \".balign 16\\n\"\n    \"${sym}:\\n\"\n    \".incbin \\\"${path}\\\"\\n\"\n    \"${sym}_end:\\n\"\n")
    string(APPEND body "extern \"C\" const unsigned char ${sym}[];\nextern \"C\" const unsigned char ${sym}_end[];\n")
  endif()
endmacro()

#
# varleto_embed_assets(OUT_FILE [SYMBOLS PREFIX] [PICTURES FILE...]): with
# PICTURES, only the pictures named (their files in assets/) are embedded,
# the others listed by name with no bytes (the page's program, which fetches
# them as a file of its own once its title is drawn: web/page/). SYMBOLS
# names the embedded bytes' symbols (varleto_asset by default).
function(varleto_embed_assets out_file)
  cmake_parse_arguments(PARSE_ARGV 1 EMBED "" "SYMBOLS" "PICTURES")
  if(NOT EMBED_SYMBOLS)
    set(EMBED_SYMBOLS varleto_asset)
  endif()
  set(root "${CMAKE_SOURCE_DIR}/assets")
  set(manifest "${root}/manifest.txt")
  varleto_read_manifest("${manifest}")
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${manifest}")

  # The game's lists: the manifest's name, the array and function names, the
  # count constant, and whether it has a table of picture sizes.
  set(lists icones efeitos varleto sons)
  set(fn_icones iconesFiles)
  set(fn_efeitos efeitosFiles)
  set(fn_varleto posesFiles)
  set(fn_sons waveFiles)
  set(info_icones kIconesInfo)
  set(info_efeitos kEfeitosInfo)
  set(info_varleto kPosesInfo)
  set(count_icones kIcones)
  set(count_efeitos kEfeitos)
  set(count_varleto kPoses)
  set(count_sons kWaves)

  set(asm "")
  set(body "// Made by cmake/embed_assets.cmake from assets/manifest.txt; do not edit.\n")
  string(APPEND body "#include \"frame/catalogue.h\"\n\nnamespace varleto {\n\n")
  set(tables "")
  set(deps "")
  set(sym_n 0)
  list(LENGTH VARLETO_ASSET_LIST items)
  math(EXPR last "${items} - 1")
  foreach(lst IN LISTS lists)
    set(entries "")
    set(infos "")
    set(n 0)
    foreach(i RANGE ${last})
      list(GET VARLETO_ASSET_LIST ${i} item_list)
      if(NOT item_list STREQUAL lst)
        continue()
      endif()
      list(GET VARLETO_ASSET_FILE ${i} file)
      list(GET VARLETO_ASSET_KIND ${i} kind)
      list(GET VARLETO_ASSET_SIZE ${i} size)
      list(GET VARLETO_ASSET_BYTES ${i} bytes)
      list(GET VARLETO_ASSET_NAME ${i} name)
      varleto_check_asset("${root}" "${file}" "${kind}" "${size}" "${bytes}")
      if(kind STREQUAL "none")
        string(APPEND entries "      EmbeddedFile{\"${name}\", nullptr, 0},\n")
      elseif(kind STREQUAL "wave" AND DEFINED VARLETO_EMBED_WAVES AND NOT VARLETO_EMBED_WAVES)
        string(APPEND entries "      EmbeddedFile{\"${file}\", nullptr, 0},\n")
      elseif(NOT kind STREQUAL "wave" AND DEFINED EMBED_PICTURES AND NOT file IN_LIST EMBED_PICTURES)
        string(APPEND entries "      EmbeddedFile{\"${file}\", nullptr, 0},\n")
      else()
        set(path "${root}/${file}")
        set(sym "${EMBED_SYMBOLS}_${sym_n}")
        varleto_embed_file("${path}" "${sym}")
        string(APPEND entries "      EmbeddedFile{\"${file}\", ${sym}, size_t(${sym}_end - ${sym})},\n")
        list(APPEND deps "${path}")
        math(EXPR sym_n "${sym_n} + 1")
      endif()
      if(DEFINED info_${lst})
        if(size MATCHES "^([0-9]+)x([0-9]+)$")
          set(w ${CMAKE_MATCH_1})
          set(h ${CMAKE_MATCH_2})
        else()
          message(FATAL_ERROR "${manifest}: ${name}: size \"${size}\" is not WxH")
        endif()
        if(kind STREQUAL "tile")
          set(see_through false)
        else()
          set(see_through true)
        endif()
        string(APPEND infos "    {\"${name}\", ${w}, ${h}, ${see_through}},\n")
      endif()
      math(EXPR n "${n} + 1")
    endforeach()
    set(count ${count_${lst}})
    set(check "static_assert(${n} == ${count}, \"assets/manifest.txt lists ${n} items in ${lst}, the catalogue has ${count}\");\n")
    if(DEFINED info_${lst})
      string(APPEND tables "${check}const std::array<PictureInfo, ${count}> ${info_${lst}} = {{\n${infos}}};\n\n")
    else()
      string(APPEND tables "${check}")
    endif()
    string(APPEND tables "const std::array<EmbeddedFile, ${count}>& ${fn_${lst}}() {\n  static const std::array<EmbeddedFile, ${count}> files = {{\n${entries}  }};\n  return files;\n}\n\n")
  endforeach()
  # The glyphs baked from the panel font (tools/bake_glyphs.cpp).
  set(path "${CMAKE_SOURCE_DIR}/frame/panel-glyphs.atlas")
  set(sym "${EMBED_SYMBOLS}_glyphs")
  if(EXISTS "${path}")
    varleto_embed_file("${path}" "${sym}")
    string(APPEND tables "const EmbeddedFile& glyphAtlasFile() {\n  static const EmbeddedFile file{\"frame/panel-glyphs.atlas\", ${sym}, size_t(${sym}_end - ${sym})};\n  return file;\n}\n\n")
    list(APPEND deps "${path}")
  else()
    string(APPEND tables "const EmbeddedFile& glyphAtlasFile() {\n  static const EmbeddedFile file{\"frame/panel-glyphs.atlas\", nullptr, 0};\n  return file;\n}\n\n")
  endif()

  if(VARLETO_EMBED_AS_ARRAYS)
    set(src "${body}\n${tables}}  // namespace varleto\n")
  else()
    varleto_embed_sections(open_section close_section)
    set(src "${body}\n// NOLINTNEXTLINE\n__asm__(\n    \"${open_section}\\n\"\n${asm}    \"${close_section}\\n\");\n\n${tables}}  // namespace varleto\n")
  endif()
  file(CONFIGURE OUTPUT "${out_file}" CONTENT "${src}" @ONLY)
  # A file changed, added or removed in assets/ configures again, and so is
  # checked again.
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deps})
  set_source_files_properties("${out_file}" PROPERTIES OBJECT_DEPENDS "${deps}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED ASSETS)
    message(FATAL_ERROR "usage: cmake -DASSETS=DIR [-DMANIFEST=FILE] -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  if(NOT DEFINED MANIFEST)
    set(MANIFEST "${ASSETS}/manifest.txt")
  endif()
  varleto_read_manifest("${MANIFEST}")
  list(LENGTH VARLETO_ASSET_LIST items)
  math(EXPR last "${items} - 1")
  foreach(i RANGE ${last})
    foreach(column FILE KIND SIZE BYTES)
      list(GET VARLETO_ASSET_${column} ${i} ${column})
    endforeach()
    varleto_check_asset("${ASSETS}" "${FILE}" "${KIND}" "${SIZE}" "${BYTES}")
  endforeach()
  message(STATUS "${ASSETS}: the ${items} files of the manifest are there, of their sizes")
endif()
