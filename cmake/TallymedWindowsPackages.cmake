# The Windows build's third-party libraries, found through the CMake configs their vcpkg ports
# install. They are published under the names the Linux build's pkg-config look-ups give, so the
# targets that link them read the same on both systems.
find_package(utf8proc CONFIG REQUIRED)
find_package(libzip CONFIG REQUIRED)
find_package(unofficial-libharu CONFIG REQUIRED)
find_package(httplib CONFIG REQUIRED)

add_library(PkgConfig::UTF8PROC INTERFACE IMPORTED)
target_link_libraries(PkgConfig::UTF8PROC INTERFACE utf8proc::utf8proc)
add_library(PkgConfig::LIBZIP INTERFACE IMPORTED)
target_link_libraries(PkgConfig::LIBZIP INTERFACE libzip::zip)
add_library(hpdf::hpdf INTERFACE IMPORTED)
target_link_libraries(hpdf::hpdf INTERFACE unofficial::libharu::hpdf)
add_library(PkgConfig::CPP_HTTPLIB INTERFACE IMPORTED)
target_link_libraries(PkgConfig::CPP_HTTPLIB INTERFACE httplib::httplib)
