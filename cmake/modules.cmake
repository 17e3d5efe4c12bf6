# glyphwick_module(<name> [DEPS target...]): a static library gw_<name> from the .cpp files of the
# calling folder (not its subfolders, which are modules of their own).
#
# A module's headers are reached as "<folder under src>/<header>.h" through an include root of its own
# that holds links to that folder's headers only. A module sees the headers of what it links and
# nothing else, so a missing dependency is a build error rather than a link surprise.
function(glyphwick_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(gw_${name} STATIC ${sources})
  glyphwick_export_headers(gw_${name} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(gw_${name} PUBLIC ${ARG_DEPS})
endfunction()

# glyphwick_export_headers(<target> <folder>): the include root described above, for any target.
function(glyphwick_export_headers target folder)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${folder})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${rel})
  file(GLOB headers CONFIGURE_DEPENDS ${folder}/*.h)
  foreach(header IN LISTS headers)
    get_filename_component(file ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${rel}/${file} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# glyphwick_test(<name> [ISOLATED_NET] [WARM_TOO] [DEPS target...] [LABELS label...]): one test program <name>_test
# from the *_test.cpp files of the calling folder; each GoogleTest case becomes a CTest test.
# ISOLATED_NET runs it in a loopback network of its own (tests/app/isolated_net), so nothing it sends can
# leave the machine. The emulator must be set before the tests are discovered, which reads it once.
function(glyphwick_test name)
  cmake_parse_arguments(ARG "ISOLATED_NET;WARM_TOO" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name}_test ${sources})
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} gw_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  if(ARG_ISOLATED_NET)
    set_target_properties(${name}_test PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/app/isolated_net)
  endif()
  gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${name};${ARG_LABELS}" TIMEOUT 600)
  # WARM_TOO: every case once more with scenes forked from the warm interpreter (named <case>.warm).
  if(ARG_WARM_TOO)
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_SUFFIX .warm
                         PROPERTIES LABELS "${name};${ARG_LABELS};warm" TIMEOUT 600
                                    ENVIRONMENT "GLYPHWICK_TEST_STARTS=warm")
  endif()
endfunction()
