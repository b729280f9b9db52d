# Third-party libraries, all from Debian 12 packages (scripts/common.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(Threads REQUIRED)
find_package(Iconv REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(CLI11 REQUIRED)
pkg_check_modules(MINIZIP IMPORTED_TARGET minizip)
pkg_check_modules(PUGIXML IMPORTED_TARGET pugixml)
pkg_check_modules(LIBARCHIVE IMPORTED_TARGET libarchive)
# The phone itself: device events, lockdownd and the idevicebackup2 tool (device/).
pkg_check_modules(IMOBILEDEVICE REQUIRED IMPORTED_TARGET libimobiledevice-1.0)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
if(TARSEN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TARSEN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
# AMR-NB decoder for WeChat voice notes recorded before SILK (Debian libopencore-amrnb-dev).
pkg_check_modules(OPENCORE_AMRNB REQUIRED IMPORTED_TARGET opencore-amrnb)
# Phone numbers compared across national and international spellings (Debian libphonenumber-dev,
# which ships neither a CMake package nor a pkg-config file).
find_path(PHONENUMBER_INCLUDE_DIR phonenumbers/phonenumberutil.h REQUIRED)
find_library(PHONENUMBER_LIBRARY phonenumber REQUIRED)
add_library(tarsen_phonenumber INTERFACE)
target_include_directories(tarsen_phonenumber SYSTEM INTERFACE ${PHONENUMBER_INCLUDE_DIR})
target_link_libraries(tarsen_phonenumber INTERFACE ${PHONENUMBER_LIBRARY})
# Mandarin readings of the Unicode Han database (Debian unicode-data): the desktop program's letter
# filter generates its first-letter table from them at build time.
find_file(TARSEN_UNIHAN_READINGS Unihan_Readings.txt.bz2 PATHS /usr/share/unicode NO_DEFAULT_PATH)
