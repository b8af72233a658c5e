# QUILLON_SANITIZE: every target built with AddressSanitizer (with its leak
# checker) and UndefinedBehaviorSanitizer; undefined behaviour stops the
# program, so a test that meets it fails. Every program also gets
# cmake/SanitizerDefaults.c: the sanitizers' default options and the
# suppression of leaks that are not ours, built in, so that the programs the
# tests start (and a program run by hand) report the same as the tests.
# Use a build folder of its own: QUILLON_BUILD_DIR=build-sanitize.
option(QUILLON_SANITIZE "Build with the address and undefined-behaviour sanitizers" OFF)
if(QUILLON_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_library(quillon_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/SanitizerDefaults.c)

  # Once every folder is read: each program of the tree links the defaults.
  function(quillon_sanitizer_defaults_in dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_link_libraries(${target} PRIVATE quillon_sanitizer_defaults)
      endif()
    endforeach()
    get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(folder ${folders})
      quillon_sanitizer_defaults_in(${folder})
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR}
                 CALL quillon_sanitizer_defaults_in ${CMAKE_SOURCE_DIR})
endif()
