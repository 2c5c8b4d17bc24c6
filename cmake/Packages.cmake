# The libraries the programs link, of the build's architecture (HOST_ARCH: i386, or x86_64 for
# the 64-bit build), found through their pkg-config files: a missing one stops the
# configuration with its pkg-config name and the Debian package that holds it.
#
#   host_package(NAME module debian-package)   makes the imported target PkgConfig::NAME

# Every library is the system's: no run path is written into the programs (the pkg-config
# targets' full paths would otherwise put the i386 library directory there).
set(CMAKE_SKIP_RPATH ON)
find_package(PkgConfig REQUIRED)
if(NOT HOST_ARCH)
  set(HOST_ARCH i386)
endif()
if(HOST_ARCH STREQUAL "i386")
  set(HOST_PACKAGE_SUFFIX ":i386")
else()
  set(HOST_PACKAGE_SUFFIX "")
endif()
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${HOST_ARCH}-linux-gnu/pkgconfig:/usr/share/pkgconfig")

macro(host_package name module debian_package)
  pkg_check_modules(${name} QUIET IMPORTED_TARGET GLOBAL ${module})
  if(NOT ${name}_FOUND)
    message(FATAL_ERROR "The ${HOST_ARCH} library '${module}' is missing: install "
                        "${debian_package}${HOST_PACKAGE_SUFFIX} "
                        "(tools/install-deps installs every package the build needs).")
  endif()
endmacro()
