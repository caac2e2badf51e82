# Cross-builds for arm64 (a 64-bit Raspberry Pi OS or Debian 12 on a Pi) on
# an amd64 Debian 12 with Debian's multiarch toolchain: no sysroot, the arm64
# libraries come from the archive as `:arm64` packages in
# /usr/lib/aarch64-linux-gnu, next to the build machine's own.
# scripts/install-deps --arm64 installs them; `make package-arm64` uses this
# file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(HOLLIN_ARM64_TRIPLET aarch64-linux-gnu)
set(HOLLIN_ARM64_LIBDIR /usr/lib/${HOLLIN_ARM64_TRIPLET})

set(CMAKE_C_COMPILER ${HOLLIN_ARM64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${HOLLIN_ARM64_TRIPLET}-g++)
set(CMAKE_STRIP ${HOLLIN_ARM64_TRIPLET}-strip CACHE FILEPATH "")
set(CMAKE_LIBRARY_ARCHITECTURE ${HOLLIN_ARM64_TRIPLET})

# Headers are shared between the architectures (/usr/include), libraries
# are not: the build machine's must never be found.
list(APPEND CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)

# The .debs are for arm64, whatever the build machine is.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)

# libsoup and libsecret are installed for arm64 as runtime libraries only
# (see scripts/install-deps): their -dev:arm64 packages cannot be installed
# next to the build machine's. Their headers hold nothing that depends on
# the architecture, so the amd64 -dev packages' serve; here they get an arm64
# .pc file each and a linker name (libX.so) beside it, in the build tree.
set(HOLLIN_ARM64_STANDINS ${CMAKE_BINARY_DIR}/arm64-pkgconfig)
get_property(_hollin_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _hollin_in_try_compile)
  foreach(module IN ITEMS libsoup-3.0 libsecret-1)
    set(_native_pc /usr/lib/x86_64-linux-gnu/pkgconfig/${module}.pc)
    if(EXISTS ${HOLLIN_ARM64_LIBDIR}/pkgconfig/${module}.pc)
      continue()
    endif()
    if(NOT EXISTS ${_native_pc} OR NOT EXISTS ${HOLLIN_ARM64_LIBDIR}/${module}.so.0)
      message(FATAL_ERROR "${module} for arm64 needs ${_native_pc} (headers) and "
                          "${HOLLIN_ARM64_LIBDIR}/${module}.so.0: run scripts/install-deps --arm64")
    endif()
    # The native .pc file with the library in the stand-in directory; the
    # private requirements only matter for static linking.
    file(STRINGS ${_native_pc} _lines)
    set(_pc "")
    foreach(line IN LISTS _lines)
      if(line MATCHES "^libdir=")
        set(line "libdir=${HOLLIN_ARM64_STANDINS}")
      elseif(line MATCHES "^(Requires|Libs)\\.private:")
        continue()
      endif()
      string(APPEND _pc "${line}\n")
    endforeach()
    file(MAKE_DIRECTORY ${HOLLIN_ARM64_STANDINS})
    file(WRITE ${HOLLIN_ARM64_STANDINS}/${module}.pc "${_pc}")
    file(CREATE_LINK ${HOLLIN_ARM64_LIBDIR}/${module}.so.0 ${HOLLIN_ARM64_STANDINS}/${module}.so
         SYMBOLIC)
  endforeach()

  # pkg-config looks at the arm64 .pc files only (and the shared ones):
  # PKG_CONFIG_LIBDIR replaces its built-in amd64 search path. Not in a
  # try_compile, which reads this file again in the same process with
  # another CMAKE_BINARY_DIR.
  set(ENV{PKG_CONFIG_LIBDIR}
      "${HOLLIN_ARM64_STANDINS}:${HOLLIN_ARM64_LIBDIR}/pkgconfig:/usr/share/pkgconfig")
endif()

