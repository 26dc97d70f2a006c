# Build hardening and sanitizers for every target of the project.
#
# QUORVANE_HARDEN (default ON) compiles and links the way Debian builds its
# own packages with hardening=+all: stack protector, _FORTIFY_SOURCE, format
# checks, stack-clash and control-flow protection, position-independent
# executables and a read-only, immediately bound relocation table (full
# RELRO). scripts/check-hardening verifies the result on the built programs.
#
# QUORVANE_SANITIZE (default OFF) builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, stopping at the first error. scripts/sanitize
# runs the end-to-end tests on such a build.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

option(QUORVANE_HARDEN "Compile and link with Debian's hardening flags" ON)
option(QUORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(QUORVANE_HARDEN)
  check_pie_supported(OUTPUT_VARIABLE pie_message LANGUAGES CXX)
  if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(FATAL_ERROR "QUORVANE_HARDEN: the linker cannot make PIE executables: ${pie_message}")
  endif()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)

  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "QUORVANE_HAS${flag}" have_flag)
    check_cxx_compiler_flag(${flag} ${have_flag})
    if(${have_flag})
      add_compile_options(${flag})
    endif()
  endforeach()
  # _FORTIFY_SOURCE only works with optimisation (glibc warns otherwise), and
  # it hides string and stdio calls from AddressSanitizer's interceptors.
  if(NOT QUORVANE_SANITIZE)
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                        $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

if(QUORVANE_SANITIZE)
  set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_options(${sanitize_flags} -fno-omit-frame-pointer)
  add_link_options(${sanitize_flags})
endif()
