find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)

pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# The native player's picture and sound (the shell links it; the core does not).
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0 gstreamer-audio-1.0)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)
pkg_check_modules(FFTW REQUIRED IMPORTED_TARGET fftw3f fftw3)
# Long correlations split each transform over a few threads (same package as fftw3f).
find_library(FFTW3F_THREADS fftw3f_threads REQUIRED)
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libswresample libavutil)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)

# Loopback HTTP servers (the media server, the test host, test peers). Debian builds it as a
# library with OpenSSL.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# One interface target for what the core links, so subsystems add a library in one place.
add_library(tobrel_deps INTERFACE)
target_compile_definitions(tobrel_deps INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(tobrel_deps INTERFACE
  fmt::fmt nlohmann_json::nlohmann_json CURL::libcurl OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
  ICU::uc ICU::i18n Threads::Threads ${CMAKE_DL_LIBS}
  PkgConfig::GLIB PkgConfig::FFTW ${FFTW3F_THREADS} PkgConfig::LIBAV PkgConfig::LIBSECRET PkgConfig::PLIST PkgConfig::UUID
  PkgConfig::HTTPLIB)

