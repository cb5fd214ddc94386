# Helpers shared by every subsystem's CMakeLists.txt.

# kx_library(NAME [HEADER_ONLY] [DEPS lib...]): a static library kx_NAME
# from every .cc file in the calling directory (not its subdirectories).
# NAME uses "_" for "/": src/dm/jobs gives kx_dm_jobs.  A library of
# headers alone says so with HEADER_ONLY; a directory whose sources are
# gone stops the configuration instead of quietly becoming one.
function(kx_library name)
  cmake_parse_arguments(KL "HEADER_ONLY" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(KL_HEADER_ONLY)
    if(srcs)
      message(FATAL_ERROR "kx_${name} is declared HEADER_ONLY but ${CMAKE_CURRENT_SOURCE_DIR} has sources: ${srcs}")
    endif()
    add_library(kx_${name} INTERFACE)
    target_include_directories(kx_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(kx_${name} INTERFACE ${KL_DEPS})
  else()
    if(NOT srcs)
      message(FATAL_ERROR "kx_${name}: no .cc files in ${CMAKE_CURRENT_SOURCE_DIR} (declare HEADER_ONLY for a library of headers alone)")
    endif()
    add_library(kx_${name} STATIC ${srcs})
    target_include_directories(kx_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(kx_${name} PUBLIC ${KL_DEPS})
  endif()
endfunction()

# kx_test(NAME LIBS lib...): one GoogleTest executable per test file
# NAME_test.cc in the calling directory, registered with CTest.
function(kx_test name)
  cmake_parse_arguments(KT "" "" "LIBS" ${ARGN})
  add_executable(${name}_test ${CMAKE_CURRENT_SOURCE_DIR}/${name}_test.cc)
  target_link_libraries(${name}_test PRIVATE ${KT_LIBS} kx_testsupport GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name}_test PRIVATE
    KX_BINARY_DIR="${CMAKE_BINARY_DIR}" KX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "KX_BIN=${CMAKE_BINARY_DIR}")
endfunction()

# kx_tests(LIBS lib...): kx_test for every *_test.cc in the calling directory.
function(kx_tests)
  cmake_parse_arguments(KT "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    string(REGEX REPLACE "_test$" "" n ${n})
    kx_test(${n} LIBS ${KT_LIBS})
  endforeach()
endfunction()
