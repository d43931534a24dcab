# Warnings for our own code only; PILVAR_WERROR (the test script's builds)
# keeps the tree free of them.
function(pilvar_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(PILVAR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# GCC never writes the same precompiled header twice, and ccache hashes it
# into the key of every file that uses it: a fresh clone would miss the
# cache on all of them. The launcher writes beside each .gch a checksum of
# what went into it (command line and every header read), which ccache
# hashes instead.
function(pilvar_pch_checksum target)
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES
      CXX_COMPILER_LAUNCHER "${PROJECT_SOURCE_DIR}/cmake/pch-checksum.sh;${CCACHE_PROGRAM}")
  endif()
endfunction()

# The library's most included headers, precompiled once for its own files
# (a third to a half of each file's compile). Not <QApplication>: it turns
# `qApp` into a cast to QApplication, wrong in the recorder, which runs
# under a QCoreApplication.
function(pilvar_library_pch target)
  target_precompile_headers(${target} PRIVATE
    <algorithm> <atomic> <chrono> <cmath> <cstdio> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
    <set> <string> <vector> <nlohmann/json.hpp> <fmt/format.h>
    <QObject> <QString> <QTimer> <QCoreApplication> <QWidget> <QPainter>)
  pilvar_pch_checksum(${target})
endfunction()

# Unity batches: a few neighbouring files of a folder compile as one, so
# the headers they share are read once (nearly half less to compile; 16
# files a batch compile about a sixth less than 8).
# PILVAR_UNITY=OFF compiles each file alone, the quicker rebuild when
# editing one. The batch files are our own, not CMake's: they name their
# files relative to the source root (CMake's name them by absolute path), so
# a clone elsewhere hits the compiler cache. A class in a batched file that
# holds a file-local type is no longer in the main file, which GCC wrongly
# warns of.
option(PILVAR_UNITY "Compile the libraries in unity batches" ON)
set(PILVAR_UNITY_BATCH 16 CACHE STRING "Files per unity batch")
function(pilvar_unity target)
  if(NOT PILVAR_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  set(batch "")
  set(index 0)
  set(unity_sources "")
  list(LENGTH sources count)
  foreach(src ${sources})
    list(APPEND batch ${src})
    list(LENGTH batch size)
    math(EXPR count "${count} - 1")
    if(size EQUAL PILVAR_UNITY_BATCH OR count EQUAL 0)
      set(content "")
      foreach(f ${batch})
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
        string(APPEND content "#include \"${rel}\"\n")
      endforeach()
      set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity/unity_${index}.cpp)
      # Written only when it changes, so a configure run rebuilds nothing.
      file(CONFIGURE OUTPUT ${out} CONTENT "${content}" @ONLY)
      set_source_files_properties(${batch} PROPERTIES HEADER_FILE_ONLY ON)
      list(APPEND unity_sources ${out})
      set(batch "")
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  target_sources(${target} PRIVATE ${unity_sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# Collects the sources of a module: every .cpp below `dir`, tests excluded.
function(pilvar_collect_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  list(FILTER found EXCLUDE REGEX "/tests/")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Flags of the tests' own code, in test programs and their shared helpers.
function(pilvar_test_code target)
  # A test's moc needs only its own files: without this its compilation
  # waits until every library it links has been built.
  set_target_properties(${target} PROPERTIES AUTOGEN_ORIGIN_DEPENDS OFF)
  target_precompile_headers(${target} REUSE_FROM PilvarTestMain)
  # Most tests have nothing for moc; their empty moc file would spend
  # seconds only loading the precompiled header.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  # The undefined-behaviour checks instrument the code under test, in the
  # libraries; on the tests' own assertion-heavy code they would cost a
  # quarter of the sanitizer build and find little.
  if(PILVAR_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  pilvar_warnings(${target})
endfunction()

# Most test files have nothing for moc: without moc's step and its empty
# file, each such program saves a couple of seconds of the build.
function(pilvar_moc_only_if_needed target)
  set(needs "")
  foreach(f ${ARGN})
    get_filename_component(stem ${f} NAME_WLE)
    get_filename_component(folder ${f} DIRECTORY)
    foreach(candidate ${f} ${folder}/${stem}.h)
      if(EXISTS ${candidate})
        file(STRINGS ${candidate} found REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|\\.moc\"")
        list(APPEND needs ${found})
      endif()
    endforeach()
  endforeach()
  if(NOT needs)
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  endif()
endfunction()

# Fixtures are found by absolute path (ccache rewrites __FILE__ relative);
# only the files that use it get the path, so the others still hit the
# compiler cache from a clone elsewhere.
function(pilvar_test_fixtures target dir)
  set(uses "")
  foreach(f ${ARGN})
    file(STRINGS ${f} found REGEX "PILVAR_TEST_FIXTURES")
    list(APPEND uses ${found})
  endforeach()
  if(uses)
    target_compile_definitions(${target} PRIVATE PILVAR_TEST_FIXTURES="${dir}/tests/fixtures")
  endif()
endfunction()

# The tests of `dir`/tests/*Test.cpp, each file a test of its own (named
# <prefix>_<file name>) run by the test rig. The files compile in unity
# batches of PILVAR_TEST_BATCH, and each batch is one program: a file's
# clash with another file of its program is a compile error instead of a
# silent merge at link time, and the build compiles the shared headers and
# links once a batch instead of once a file. The files labelled `threads`
# batch apart, so the ThreadSanitizer build holds only them. A file with
# a moc'ed class compiles alone, in its own program. Each test runs its
# program with a filter for the file's own tests (gtest_filter), and the
# target of the file's name builds its program.
# The folder's *Helpers.cpp and *Fixture.cpp are compiled once for all of
# them. A file declares what it needs on a line of its own:
#   // test-labels: display dbus slow threads
# `display` starts Xvfb with a window manager, `dbus` a private session bus,
# `keyring` that bus with a Secret Service (gnome-keyring) of its own,
# `twoscreens` (with `display`) splits the display into two screens,
# `threads` also runs the test in the ThreadSanitizer build.
# A file whose suites are long and independent names them on a line (or
# several)
#   // test-suites-apart: SuiteA SuiteB
# and each runs as a test of its own (`<program>.<suite>`), side by side.
# A file that sets up the whole process before main (the time zone, an
# environment variable), or whose file-local names another file of its
# folder also uses, compiles alone in a program of its own:
#   // test-batch: alone
set(PILVAR_TEST_BATCH 8 CACHE STRING "Test files per unity batch (and program)")

# The gtest filter that selects the tests a file defines: each TEST-like
# macro's suite and name, plain, typed (Suite/0.Name) or parameterised
# (Prefix/Suite.Name/0).
function(pilvar_test_filter out src)
  file(STRINGS ${src} lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\(")
  set(patterns "")
  foreach(line ${lines})
    if(line MATCHES "^[ \t]*[A-Z_]+[ \t]*\\([ \t]*([A-Za-z0-9_]+)[ \t]*,[ \t]*([A-Za-z0-9_]+)")
      set(t "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
      list(APPEND patterns "${t}" "${CMAKE_MATCH_1}/*.${CMAKE_MATCH_2}" "*/${t}/*" "${t}/*")
    endif()
  endforeach()
  list(JOIN patterns ":" joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

# The program that holds the tests of the test file `test` (a target name
# as <prefix>_<file name>), empty when there is none.
function(pilvar_test_program out test)
  get_property(program GLOBAL PROPERTY PILVAR_TEST_PROGRAM_${test})
  set(${out} "${program}" PARENT_SCOPE)
endfunction()

# Links libraries to the program of the test file `test`, if it exists.
function(pilvar_test_link test)
  pilvar_test_program(program ${test})
  if(program)
    target_link_libraries(${program} PRIVATE ${ARGN})
  endif()
endfunction()

# Adds sources to the program of the test file `test`, if it exists.
function(pilvar_test_sources test)
  pilvar_test_program(program ${test})
  if(program)
    target_sources(${program} PRIVATE ${ARGN})
  endif()
endfunction()

# In the ThreadSanitizer build a program carries platform/tsan/Clone.cpp,
# so that a process it starts through Qt leaves TSan seeing its threads.
function(pilvar_tsan_program target)
  if(PILVAR_TSAN)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:PilvarTsanClone>)
  endif()
endfunction()

function(pilvar_test_batch_program name dir prefix helper_lib libs files)
  add_executable(${name})
  pilvar_tsan_program(${name})
  list(LENGTH files count)
  if(count EQUAL 1)
    target_sources(${name} PRIVATE ${files})
    set(compiled ${files})
  else()
    set(content "")
    foreach(f ${files})
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
      string(APPEND content "#include \"${rel}\"\n")
    endforeach()
    set(compiled ${CMAKE_CURRENT_BINARY_DIR}/${name}_unity.cpp)
    # Written only when it changes, so a configure run rebuilds nothing.
    file(CONFIGURE OUTPUT ${compiled} CONTENT "${content}" @ONLY)
    target_sources(${name} PRIVATE ${compiled} ${files})
    set_source_files_properties(${files} PROPERTIES HEADER_FILE_ONLY ON)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  target_link_libraries(${name} PRIVATE ${helper_lib} ${libs} PilvarTestMain GTest::gtest GTest::gmock Qt6::Test)
  # The hooks main() fills for the program's library (tests/support/LibraryHooks.h).
  if("TavrinoxApp" IN_LIST libs)
    target_link_libraries(${name} PRIVATE PilvarTestHooks2)
  elseif("MnemixKit" IN_LIST libs)
    target_link_libraries(${name} PRIVATE PilvarTestHooks1)
  else()
    target_link_libraries(${name} PRIVATE PilvarTestHooks0)
  endif()
  target_include_directories(${name} PRIVATE ${dir}/tests)
  pilvar_test_code(${name})
  # Fixtures are found by absolute path (ccache rewrites __FILE__ relative);
  # only the batches that use it get the path, so the others still hit the
  # compiler cache from a clone elsewhere.
  set(uses "")
  foreach(f ${files})
    file(STRINGS ${f} found REGEX "PILVAR_TEST_FIXTURES")
    list(APPEND uses ${found})
  endforeach()
  if(uses)
    set_property(SOURCE ${compiled} APPEND PROPERTY COMPILE_DEFINITIONS "PILVAR_TEST_FIXTURES=\"${dir}/tests/fixtures\"")
  endif()
  pilvar_moc_only_if_needed(${name} ${files})
  foreach(f ${files})
    get_filename_component(base ${f} NAME_WE)
    set_property(GLOBAL PROPERTY PILVAR_TEST_PROGRAM_${prefix}_${base} ${name})
    set_property(GLOBAL PROPERTY PILVAR_TEST_SOURCE_${prefix}_${base} ${compiled})
  endforeach()
endfunction()

function(pilvar_module_tests dir)
  cmake_parse_arguments(ARG "" "PREFIX" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/tests/*Test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${dir}/tests/*Helpers.cpp ${dir}/tests/*Fixture.cpp)
  list(SORT tests)
  set(helper_lib "")
  if(helpers AND tests)
    set(helper_lib ${ARG_PREFIX}_test_helpers)
    add_library(${helper_lib} OBJECT ${helpers})
    target_link_libraries(${helper_lib} PRIVATE ${ARG_LIBS} PilvarTestMain GTest::gtest GTest::gmock Qt6::Test)
    target_include_directories(${helper_lib} PRIVATE ${dir}/tests)
    pilvar_test_code(${helper_lib})
    pilvar_test_fixtures(${helper_lib} ${dir} ${helpers})
    pilvar_moc_only_if_needed(${helper_lib} ${helpers})
  endif()

  # The batches: threads files apart from the rest, moc'ed files alone.
  set(plain "")
  set(threads "")
  set(alone "")
  foreach(src ${tests})
    file(STRINGS ${src} label_line REGEX "^// test-labels:")
    file(STRINGS ${src} moc_lines REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|\\.moc\"|^// test-batch: alone")
    if(moc_lines)
      list(APPEND alone ${src})
    elseif(label_line MATCHES "[ :]threads( |$)")
      list(APPEND threads ${src})
    else()
      list(APPEND plain ${src})
    endif()
  endforeach()
  set(index 0)
  foreach(group plain threads)
    set(batch "")
    set(left ${${group}})
    list(LENGTH left count)
    foreach(src ${${group}})
      list(APPEND batch ${src})
      list(LENGTH batch size)
      math(EXPR count "${count} - 1")
      if(size EQUAL PILVAR_TEST_BATCH OR count EQUAL 0)
        if(group STREQUAL "threads")
          set(name ${ARG_PREFIX}_tests_threads_${index})
        else()
          set(name ${ARG_PREFIX}_tests_${index})
        endif()
        pilvar_test_batch_program(${name} ${dir} ${ARG_PREFIX} "${helper_lib}" "${ARG_LIBS}" "${batch}")
        math(EXPR index "${index} + 1")
        set(batch "")
      endif()
    endforeach()
  endforeach()
  foreach(src ${alone})
    file(STRINGS ${src} label_line REGEX "^// test-labels:")
    if(label_line MATCHES "[ :]threads( |$)")
      set(name ${ARG_PREFIX}_tests_threads_${index})
    else()
      set(name ${ARG_PREFIX}_tests_${index})
    endif()
    pilvar_test_batch_program(${name} ${dir} ${ARG_PREFIX} "${helper_lib}" "${ARG_LIBS}" "${src}")
    math(EXPR index "${index} + 1")
  endforeach()

  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(name ${ARG_PREFIX}_${base})
    pilvar_test_program(program ${name})
    # The target of the file's name builds its program (scripts and
    # developers name tests by file).
    add_custom_target(${name})
    add_dependencies(${name} ${program})
    pilvar_test_filter(own ${src})
    if(own STREQUAL "")
      message(FATAL_ERROR "${src}: no TEST, TEST_F, TEST_P or TYPED_TEST found")
    endif()
    file(STRINGS ${src} label_line REGEX "^// test-labels:")
    set(labels "")
    if(label_line)
      string(REGEX REPLACE "^// test-labels:[ ]*" "" labels "${label_line}")
      string(REPLACE " " ";" labels "${labels}")
    endif()
    file(STRINGS ${src} suites_line REGEX "^// test-suites-apart:")
    set(runs "${name}")
    set(filters "--gtest_filter=${own}")
    if(suites_line)
      # One line or several (a long list is split where it would wrap).
      string(REGEX REPLACE "// test-suites-apart:[ ]*" "" suites "${suites_line}")
      string(REPLACE " " ";" suites "${suites}")
      set(runs "")
      set(filters "")
      foreach(suite ${suites})
        list(APPEND runs "${name}.${suite}")
        list(APPEND filters "--gtest_filter=${suite}.*")
      endforeach()
    endif()
    set_property(GLOBAL PROPERTY PILVAR_TEST_RUNS_${name} "${runs}")
    foreach(run ${runs})
      list(POP_FRONT filters filter)
      add_test(NAME ${run}
        COMMAND ${PROJECT_SOURCE_DIR}/tests/rig/run --labels "${labels}" -- $<TARGET_FILE:${program}> ${filter})
      set_tests_properties(${run} PROPERTIES LABELS "${labels}" TIMEOUT 600 FIXTURES_REQUIRED rig
        ENVIRONMENT "PILVAR_SCREENSHOTS=${CMAKE_BINARY_DIR}/screenshots")
      # The rig starts the loopback backend for the test.
      if("backend" IN_LIST labels)
        set_property(TEST ${run} APPEND PROPERTY ENVIRONMENT
          "PILVAR_LOOPBACK_BACKEND=$<TARGET_FILE:pilvar-loopback-backend>")
        add_dependencies(${program} pilvar-loopback-backend)
      endif()
      # Long tests start first, so a fresh clone (no timings yet) does not
      # end its run waiting on one of them.
      # Their time-out, a guard against a hang, holds for a loaded 2-core
      # machine too.
      if("slow" IN_LIST labels)
        set_tests_properties(${run} PROPERTIES COST 1000 TIMEOUT 1500)
      endif()
    endforeach()
  endforeach()
endfunction()

# A test that starts the real executable: its path as PILVAR_TAVRINOX, and
# the executable built first. Nothing when the test does not exist.
# The test file `test` preloads PILVAR_SHIFTED_CLOCK, the library that
# shifts a child's monotonic clock (tests/support/ShiftedClock.c).
function(pilvar_test_shifts_clock test)
  pilvar_test_program(program ${test})
  if(program)
    get_property(compiled GLOBAL PROPERTY PILVAR_TEST_SOURCE_${test})
    set_property(SOURCE ${compiled} APPEND PROPERTY COMPILE_DEFINITIONS
                 "PILVAR_SHIFTED_CLOCK=\"$<TARGET_FILE:PilvarShiftedClock>\"")
    add_dependencies(${program} PilvarShiftedClock)
  endif()
endfunction()

function(pilvar_test_starts_tavrinox test)
  pilvar_test_program(program ${test})
  if(program)
    get_property(compiled GLOBAL PROPERTY PILVAR_TEST_SOURCE_${test})
    set_property(SOURCE ${compiled} APPEND PROPERTY COMPILE_DEFINITIONS "PILVAR_TAVRINOX=\"$<TARGET_FILE:Tavrinox>\"")
    add_dependencies(${program} Tavrinox)
  endif()
  # The app and its recorder under a sanitizer keep about two cores busy
  # while they start: counted as two, a full run starts no more of them at
  # once than their waits allow. A file whose suites run apart counts so
  # in each of its runs. They start before every other test: ctest starts
  # a test of two only when two slots are free, and once tests of one held
  # the slots, it found two free only when they ran out, so on 2 cores the
  # tour runs started last and the run ended waiting on them.
  get_property(runs GLOBAL PROPERTY PILVAR_TEST_RUNS_${test})
  foreach(run ${runs})
    if(TEST ${run})
      get_test_property(${run} COST cost)
      if(NOT cost)
        set(cost 0)
      endif()
      math(EXPR cost "${cost} + 2000")
      set_tests_properties(${run} PROPERTIES PROCESSORS 2 COST ${cost})
    endif()
  endforeach()
endfunction()
