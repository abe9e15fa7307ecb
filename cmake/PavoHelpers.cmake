# Shared helpers for the folders' CMakeLists.

include(GoogleTest)

# Precompiled headers for targets that lean on Qt.
function(pavo_qt_pch target)
  target_precompile_headers(${target} PRIVATE
    <QByteArray> <QString> <QStringList> <QVariant> <QVariantMap> <QObject>
    <QJsonDocument> <QJsonObject> <QJsonArray> <QDateTime>
    <functional> <memory> <string> <vector>)
endfunction()

# pavo_add_test(NAME SOURCES a_test.cpp ... LIBS lib ... [QT] [WHOLE] [TIMEOUT s] [LABELS l ...]
#               [ENV VAR=value ...])
# QT     links the shared Qt test main (offscreen QApplication, Asia/Shanghai, zh_CN).
# WHOLE  registers the executable as one CTest test instead of one per test case
#        (for suites whose fixtures are expensive to set up).
# ENV    extra environment for the test's runs (added after the common one).
function(pavo_add_test name)
  cmake_parse_arguments(T "QT;WHOLE" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE pavo_qt_test_main)
  else()
    target_link_libraries(${name} PRIVATE pavo_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(env "TZ=Asia/Shanghai;QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8" ${T_ENV})
  if(T_WHOLE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}" LABELS "${T_LABELS}")
  else()
    # NO_PRETTY_VALUES: a parameterised test is named by its name generator
    # alone, not followed by the printed parameter (gtest's "# GetParam() = ...").
    gtest_discover_tests(${name}
      NO_PRETTY_VALUES
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${T_TIMEOUT})
    # Discovery writes its properties out as one flat list, which splits a
    # list value (each variable of the environment would become a property
    # of its own). The list-valued ones are set by a script that ctest reads
    # after the discovered tests, over the list of their names.
    set(props_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    file(WRITE "${props_script}"
      "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${env}]==] LABELS [==[${T_LABELS}]==])\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props_script}")
  endif()
endfunction()

# pavo_add_bench(NAME SOURCES ... LIBS ...): a benchmark run by `./pavo bench NAME`, linked with
# the harness (bench/common/bench_harness.h). Its short run (`--smoke`: two rounds of a small
# workload, every correctness check, no goal judged; a few seconds) is the test bench.NAME, labelled
# "bench", so `ctest -R bench` runs them all; it fails on a crash or a failed check (exit status 1).
# The sanitizer builds leave these tests out: what the benchmarks drive is checked there by its own
# tests, and an instrumented run of a workload costs several times its time.
function(pavo_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE bench_harness ${B_LIBS})
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  if(PAVO_SANITIZE)
    return()
  endif()
  add_test(NAME bench.${name} COMMAND bench_${name} --smoke)
  set_tests_properties(bench.${name} PROPERTIES
    TIMEOUT 60
    LABELS bench
    ENVIRONMENT "TZ=Asia/Shanghai;QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
endfunction()

# pavo_add_folder_tests(PREFIX DIR LIBS lib ... [RECURSE] [SOURCES extra.cpp ...] [EXCLUDE regex])
# One Qt test program per DIR/*_test.cpp (RECURSE: also in subfolders), named
# PREFIX_<file name>, with AUTOMOC, DIR on the include path, the extra sources
# and the libraries. The one way the folders register their tests.
function(pavo_add_folder_tests prefix dir)
  cmake_parse_arguments(F "RECURSE" "EXCLUDE" "LIBS;SOURCES" ${ARGN})
  if(F_RECURSE)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  else()
    file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  endif()
  if(F_EXCLUDE)
    list(FILTER tests EXCLUDE REGEX "${F_EXCLUDE}")
  endif()
  foreach(test_src IN LISTS tests)
    get_filename_component(test_name ${test_src} NAME_WE)
    pavo_add_test(${prefix}_${test_name} QT SOURCES ${test_src} ${F_SOURCES} LIBS ${F_LIBS} Qt6::Test)
    set_target_properties(${prefix}_${test_name} PROPERTIES AUTOMOC ON)
    target_include_directories(${prefix}_${test_name} PRIVATE ${dir})
  endforeach()
endfunction()
