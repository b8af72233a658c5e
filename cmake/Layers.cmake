# One static library per layer. Sources are picked up from the layer's folder;
# files ending in _main.cpp are program entry points and stay out of the library,
# and so do the folders named after EXCLUDE (the layer's own tools, say).
function(quillon_layer_library name dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCLUDE")
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  list(FILTER srcs EXCLUDE REGEX "_main\\.cpp$")
  foreach(folder ${arg_EXCLUDE})
    file(GLOB_RECURSE excluded CONFIGURE_DEPENDS ${dir}/${folder}/*.cpp ${dir}/${folder}/*.c)
    if(excluded)
      list(REMOVE_ITEM srcs ${excluded})
    endif()
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# One test program per folder below tests/<layer>/: every *_test.cpp in that
# folder (and below it) plus its support/*.cpp, linked with the layer library
# and quillon_test_support (tests/support, built once for all of them).
include(GoogleTest)
function(quillon_layer_tests layer)
  set(root ${CMAKE_CURRENT_SOURCE_DIR}/${layer})
  file(GLOB units CONFIGURE_DEPENDS LIST_DIRECTORIES true ${root}/*)
  foreach(unit_dir ${units})
    if(NOT IS_DIRECTORY ${unit_dir})
      continue()
    endif()
    get_filename_component(unit ${unit_dir} NAME)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${unit_dir}/*_test.cpp)
    if(NOT srcs)
      continue()
    endif()
    file(GLOB_RECURSE support CONFIGURE_DEPENDS ${unit_dir}/support/*.cpp)
    string(REPLACE "/" "_" lname ${layer})
    set(exe ${lname}_${unit}_tests)
    add_executable(${exe} ${srcs} ${support})
    target_link_libraries(${exe} PRIVATE ${ARGN} quillon_test_support GTest::gtest GTest::gmock
                          GTest::gtest_main)
    target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(${exe} PRIVATE
      QUILLON_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      QUILLON_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()

# A plug-in library that another program loads (dlopen): <name>.so in the
# stage, made of the whole layer library and its version note, exporting only
# the symbols that the linker version script names, and linked against nothing
# it does not use.
function(quillon_plugin_library name layer version_script)
  add_library(${name} MODULE)
  quillon_version_note(${name})
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${layer}>")
  target_link_options(${name} PRIVATE
    "LINKER:--version-script=${version_script}" "LINKER:--no-undefined" "LINKER:--as-needed")
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${QUILLON_STAGE_DIR}
    LINK_DEPENDS ${version_script})
endfunction()
