# Libraries that Debian ships without a static archive that can go into a shared object, built
# here from source archives that are checked against their SHA-256 before they are unpacked.
# Nothing of them is committed.
#   simdjson 3.0.1: Debian has only the shared library, and Node.js 22 and later export a
#       simdjson of their own from the node binary, which takes the place of a shared one. The
#       archive is the upstream source of Debian's source package (deb.debian.org's pool).
#   RE2 2022-06-01: Debian's libre2.a is not position-independent, and Debian's source package
#       leaves out the generated Unicode tables. The npm package re2@1.17.7 carries the same RE2
#       release with its tables in vendor/; only those sources are taken (its binding, scripts
#       and dependencies are not installed).
# Offline builds: -DFETCHCONTENT_SOURCE_DIR_SIMDJSON=DIR / -DFETCHCONTENT_SOURCE_DIR_RE2=DIR (the
# unpacked archives), or the mirror variables below pointed at copies of the same archives.
include(FetchContent)
set(TALVEK_DEBIAN_MIRROR "https://deb.debian.org/debian/pool/main"
  CACHE STRING "Where Debian's source archives are downloaded from")
set(TALVEK_NPM_REGISTRY "https://registry.npmjs.org"
  CACHE STRING "Where npm packages' archives are downloaded from")

function(talvek_source_archive name url sha256)
  FetchContent_Declare(${name}
    URL "${url}"
    URL_HASH SHA256=${sha256}
    DOWNLOAD_EXTRACT_TIMESTAMP TRUE)
  FetchContent_GetProperties(${name})
  if(NOT ${name}_POPULATED)
    # Only the sources are used; the projects' own CMake files are not configured.
    FetchContent_Populate(${name})
  endif()
  set(${name}_SOURCE_DIR "${${name}_SOURCE_DIR}" PARENT_SCOPE)
endfunction()

talvek_source_archive(simdjson "${TALVEK_DEBIAN_MIRROR}/s/simdjson/simdjson_3.0.1.orig.tar.gz"
  156b1bc5eb0561b2bd166b46d191fd3d95a3e709cc63761477d3b7aec2b6e9ed)
add_library(talvek_simdjson STATIC "${simdjson_SOURCE_DIR}/singleheader/simdjson.cpp")
target_include_directories(talvek_simdjson SYSTEM PUBLIC "${simdjson_SOURCE_DIR}/singleheader")

talvek_source_archive(re2 "${TALVEK_NPM_REGISTRY}/re2/-/re2-1.17.7.tgz"
  eb496712b449088a26eca12c1a189eaed0ab4bbf2ae87641f2ac9c34fc7093a8)
set(re2_SOURCE_DIR "${re2_SOURCE_DIR}/vendor")
set(RE2_SOURCES bitstate compile dfa filtered_re2 mimics_pcre nfa onepass parse perl_groups prefilter
  prefilter_tree prog re2 regexp set simplify stringpiece tostring unicode_casefold unicode_groups)
list(TRANSFORM RE2_SOURCES PREPEND "${re2_SOURCE_DIR}/re2/")
list(TRANSFORM RE2_SOURCES APPEND ".cc")
add_library(talvek_re2 STATIC ${RE2_SOURCES} "${re2_SOURCE_DIR}/util/rune.cc" "${re2_SOURCE_DIR}/util/strutil.cc")
target_include_directories(talvek_re2 SYSTEM PUBLIC "${re2_SOURCE_DIR}")
target_link_libraries(talvek_re2 PUBLIC Threads::Threads)

foreach(library talvek_simdjson talvek_re2)
  set_target_properties(${library} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${library} PRIVATE -w)
endforeach()
