# Every library the core links against, gathered into one interface target.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(Threads REQUIRED)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

add_library(orvane_deps INTERFACE)
target_link_libraries(orvane_deps INTERFACE
  nlohmann_json::nlohmann_json CURL::libcurl OpenSSL::SSL OpenSSL::Crypto ICU::uc ICU::i18n
  PkgConfig::YAML PkgConfig::RE2 PkgConfig::BROTLI PkgConfig::X11 Threads::Threads)
