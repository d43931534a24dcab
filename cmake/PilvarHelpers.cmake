# Warnings for our own code only; PILVAR_WERROR (the test script's builds)
# keeps the tree free of them.
function(pilvar_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(PILVAR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Collects the sources of a module: every .cpp below `dir`, tests excluded.
function(pilvar_collect_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  list(FILTER found EXCLUDE REGEX "/tests/")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# One test executable per file in `dir`/tests/*Test.cpp, run by the test rig.
# A file declares what it needs on a line of its own:
#   // test-labels: display dbus slow threads
# `display` starts Xvfb with a window manager, `dbus` a private session bus,
# `threads` also runs the test in the ThreadSanitizer build.
function(pilvar_module_tests dir)
  cmake_parse_arguments(ARG "" "PREFIX" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/tests/*Test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${dir}/tests/*Helpers.cpp ${dir}/tests/*Fixture.cpp)
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(name ${ARG_PREFIX}_${base})
    add_executable(${name} ${src} ${helpers})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} PilvarTestMain GTest::gtest GTest::gmock)
    target_include_directories(${name} PRIVATE ${dir}/tests)
    # A test's moc needs only its own files: without this its compilation
    # waits until every library it links has been built.
    set_target_properties(${name} PROPERTIES AUTOGEN_ORIGIN_DEPENDS OFF)
    # The undefined-behaviour checks instrument the code under test, in the
    # libraries; on the tests' own assertion-heavy code they would cost a
    # quarter of the sanitizer build and find little.
    if(PILVAR_SANITIZE)
      target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
    endif()
    # Fixtures are found by absolute path (ccache rewrites __FILE__
    # relative); only the files that use it get the path, so the others
    # still hit the compiler cache from a clone elsewhere.
    file(STRINGS ${src} uses_fixtures REGEX "PILVAR_TEST_FIXTURES")
    set(helper_uses_fixtures "")
    foreach(h ${helpers})
      file(STRINGS ${h} found REGEX "PILVAR_TEST_FIXTURES")
      list(APPEND helper_uses_fixtures ${found})
    endforeach()
    if(uses_fixtures OR helper_uses_fixtures)
      target_compile_definitions(${name} PRIVATE PILVAR_TEST_FIXTURES="${dir}/tests/fixtures")
    endif()
    pilvar_warnings(${name})
    file(STRINGS ${src} label_line REGEX "^// test-labels:")
    set(labels "")
    if(label_line)
      string(REGEX REPLACE "^// test-labels:[ ]*" "" labels "${label_line}")
      string(REPLACE " " ";" labels "${labels}")
    endif()
    add_test(NAME ${name}
      COMMAND ${PROJECT_SOURCE_DIR}/tests/rig/run --labels "${labels}" -- $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 600 FIXTURES_REQUIRED rig
      ENVIRONMENT "PILVAR_SCREENSHOTS=${CMAKE_BINARY_DIR}/screenshots")
    # Long tests start first, so a fresh clone (no timings yet) does not
    # end its run waiting on one of them.
    if("slow" IN_LIST labels)
      set_tests_properties(${name} PROPERTIES COST 1000)
    endif()
  endforeach()
endfunction()

# A test that starts the real executable: its path as PILVAR_TAVRINOX, and
# the executable built first. Nothing when the test does not exist.
function(pilvar_test_starts_tavrinox test)
  if(TARGET ${test})
    target_compile_definitions(${test} PRIVATE PILVAR_TAVRINOX="$<TARGET_FILE:Tavrinox>")
    add_dependencies(${test} Tavrinox)
  endif()
endfunction()
