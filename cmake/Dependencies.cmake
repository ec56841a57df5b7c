# Every library the project links, found once here. Each becomes an imported
# target named Quarn::<name> and is linked into Platform and QuarnKit (the
# global property QUARN_LIBRARIES); scripts/packages.txt lists the Debian
# packages. To add a library: one quarn_pkg or quarn_lib line below, and its
# -dev package in scripts/packages.txt.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# quarn_pkg(<name> <pkg-config module>...)
function(quarn_pkg name)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
  add_library(Quarn::${name} ALIAS PkgConfig::${name})
  set_property(GLOBAL APPEND PROPERTY QUARN_LIBRARIES Quarn::${name})
endfunction()

# quarn_lib(<name> <header> <library>): for libraries that ship no pkg-config file.
function(quarn_lib name header library)
  find_path(${name}_INCLUDE ${header} REQUIRED)
  find_library(${name}_LIBRARY ${library} REQUIRED)
  add_library(Quarn::${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(Quarn::${name} INTERFACE ${${name}_INCLUDE})
  target_link_libraries(Quarn::${name} INTERFACE ${${name}_LIBRARY})
  set_property(GLOBAL APPEND PROPERTY QUARN_LIBRARIES Quarn::${name})
endfunction()

quarn_pkg(ICU icu-uc icu-i18n)
quarn_lib(CLD2 cld2/public/compact_lang_det.h cld2)
quarn_pkg(OpenBLAS openblas)
quarn_pkg(NlohmannJSON nlohmann_json)
quarn_pkg(ZLIB zlib)
quarn_pkg(Expat expat)
quarn_pkg(SentencePiece sentencepiece)
quarn_pkg(Curl libcurl)
quarn_pkg(Simdjson simdjson)
quarn_pkg(SQLite sqlite3)
quarn_pkg(Tesseract tesseract)
quarn_pkg(Leptonica lept)
quarn_pkg(Poppler poppler-cpp)
quarn_pkg(Rsvg librsvg-2.0)
quarn_pkg(Cairo cairo cairo-pdf)
quarn_pkg(Heif libheif)

if(QUARN_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # Only the tests serve HTTP (a loopback model hub), so only builds with tests link it.
  quarn_pkg(Httplib cpp-httplib)
endif()
if(QUARN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
quarn_pkg(OpenSSL libcrypto)

# The application alone links Qt; QuarnKit, QuarnML, Platform and the tool never do.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets DBus Svg Concurrent Test)
find_package(QCoro6 REQUIRED COMPONENTS Core DBus)
