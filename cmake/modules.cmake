# glyphwick_module(<name> [DEPS target...]): a static library gw_<name> from the .cpp files of the
# calling folder (not its subfolders, which are modules of their own).
function(glyphwick_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(gw_${name} STATIC ${sources})
  target_include_directories(gw_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(gw_${name} PUBLIC ${ARG_DEPS})
endfunction()

# glyphwick_test(<name> [DEPS target...] [LABELS label...]): one test program <name>_test from the
# *_test.cpp files of the calling folder; each GoogleTest case becomes a CTest test.
function(glyphwick_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name}_test ${sources})
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} gw_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${name};${ARG_LABELS}" TIMEOUT 600)
endfunction()
