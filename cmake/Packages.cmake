# The i386 libraries the programs link, found through their pkg-config files: a missing one
# stops the configuration with its pkg-config name and the Debian package that holds it.
#
#   i386_package(NAME module debian-package)   makes the imported target PkgConfig::NAME

# Every library is the system's: no run path is written into the programs (the pkg-config
# targets' full paths would otherwise put the i386 library directory there).
set(CMAKE_SKIP_RPATH ON)
find_package(PkgConfig REQUIRED)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")

macro(i386_package name module debian_package)
  pkg_check_modules(${name} QUIET IMPORTED_TARGET GLOBAL ${module})
  if(NOT ${name}_FOUND)
    message(FATAL_ERROR "The i386 library '${module}' is missing: install ${debian_package} "
                        "(tools/install-deps installs every package the build needs).")
  endif()
endmacro()
