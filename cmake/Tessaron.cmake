# Build helpers shared by every folder.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# lld links the large test, fuzz and program executables in about a third of
# the default linker's CPU time.
find_program(TESSARON_LLD ld.lld)
if(TESSARON_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# The optimized build keeps line tables and function names only (-g1): enough
# for the crash report's backtrace, for profilers and for stepping by line,
# and about a third less compile time than full debug information (-g), whose
# variable and type descriptions only a debugger uses. To debug a fault, build
# with CMAKE_BUILD_TYPE=Debug (which also checks the lock order) or set
# TESSARON_DEBUG_INFO=-g.
set(TESSARON_DEBUG_INFO "-g1" CACHE STRING "Debug information of the RelWithDebInfo build")
if(NOT TESSARON_TSAN AND NOT TESSARON_SANITIZE)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:${TESSARON_DEBUG_INFO}>)
endif()

# The objects name the checkout's files relative to it (debug information,
# __FILE__), so they are the same in every clone and the compiler cache serves
# a clone in another folder. A debugger finds the sources from the checkout
# (gdb: "directory <checkout>").
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)

set(TESSARON_TEST_SHARDS 4 CACHE STRING "Shards each test executable is split into")
# A shard's time limit. A test's own TIMEOUT outranks ctest's --timeout, so
# the sanitizer builds, whose shards run several times slower (and on a
# loaded 2-core machine take most of five minutes), get the limit the
# sanitizer passes of scripts/setup.sh give (-DTESSARON_TEST_TIMEOUT=... sets
# another).
if(NOT DEFINED TESSARON_TEST_TIMEOUT)
  if(TESSARON_TSAN OR TESSARON_SANITIZE)
    set(TESSARON_TEST_TIMEOUT 900)
  else()
    set(TESSARON_TEST_TIMEOUT 300)
  endif()
endif()
# The libraries, test executables and benchmarks are compiled as unity
# (jumbo) builds: a few of their files per translation unit, so GoogleTest and
# our headers are parsed, and their inline code generated, once per batch
# instead of once per file (a cold build takes about half the CPU time). Names
# in a file's anonymous namespace must therefore differ from those of the
# other files of its target. Every file still compiles alone
# (TESSARON_UNITY_BATCH_SIZE=1 builds them one by one).
set(TESSARON_UNITY_BATCH_SIZE 8 CACHE STRING "Files compiled together in one unity translation unit (1: none)")
set(TESSARON_WARNINGS -Wall -Wextra -Wno-unused-parameter)
# Test code is compiled for checking, not for speed: unoptimized with line
# tables (enough for failure backtraces). The test executables are about half
# of a cold build's compile time, and their unity batches compile in 2 to 3
# times less CPU time than at -O1; the tests run the code under test, which
# keeps the build's flags. Empty keeps the build type's flags for the tests
# too (e.g. to debug one).
set(TESSARON_TEST_COMPILE_OPTIONS "-O0;-g1" CACHE STRING "Extra compile options of the test executables")
# The sanitizer builds are for finding faults, not for debugging: -O1 (what
# the sanitizers are tuned for) and line tables only, enough for symbolized
# reports, cost far less compile time than -O2 with full debug information.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(_tessaron_line_tables -gline-tables-only)
else()
  set(_tessaron_line_tables -g1)
endif()
if(TESSARON_TSAN)
  add_compile_options(-fsanitize=thread -O1 ${_tessaron_line_tables})
  add_link_options(-fsanitize=thread)
endif()
if(TESSARON_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -O1 ${_tessaron_line_tables})
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endif()
# Debug builds check the lock order at run time.
add_compile_definitions($<$<CONFIG:Debug>:TESSARON_LOCK_ORDER_CHECKS=1>)

function(tessaron_optional_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# Precompiled headers: the standard library, and Qt, GoogleTest and Google
# Benchmark in the targets that use them, are parsed once per target instead
# of once per translation unit: under clang, parsing them took about a third
# of a unity batch's compile time, and the libraries compile in about a fifth
# less CPU time with them. gcc, whose time goes into optimizing, gained
# nothing measurable from them: it builds without by default. A build through
# the compiler cache goes without them too: a precompiled header holds the
# absolute paths of its build folder, so every unit using one would miss the
# cache in another clone, and a cache hit saves far more than the header.
# A cold CI run (CCACHE_DISABLE=1) has them. Only headers from
# outside the project go in, so changing one of ours rebuilds no precompiled
# header. Every file must still include what it uses (TESSARON_PCH=OFF
# builds without them).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND
   (NOT "${CMAKE_CXX_COMPILER_LAUNCHER}" MATCHES "ccache" OR "$ENV{CCACHE_DISABLE}"))
  set(_tessaron_pch_default ON)
else()
  set(_tessaron_pch_default OFF)
endif()
option(TESSARON_PCH "Precompiled headers for the standard library, Qt, GoogleTest and Google Benchmark"
       ${_tessaron_pch_default})
set(TESSARON_PCH_STD <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio>
    <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set>
    <sstream> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>)
set(TESSARON_PCH_QT <QAction> <QApplication> <QCheckBox> <QComboBox> <QDialog> <QFileDialog> <QFormLayout>
    <QGroupBox> <QHBoxLayout> <QHeaderView> <QImage> <QLabel> <QLineEdit> <QListWidget> <QMenu> <QMimeData>
    <QMouseEvent> <QPainter> <QPlainTextEdit> <QPushButton> <QScreen> <QSlider> <QSpinBox> <QString>
    <QTabWidget> <QTimer> <QToolBar> <QToolButton> <QTreeWidget> <QUrl> <QVBoxLayout> <QWidget>)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # The compiler cache can use a precompiled header only without its time stamp.
  set(_tessaron_pch_options -Xclang -fno-pch-timestamp)
endif()

# Whether <target> links <library>, directly or through the libraries it links.
function(_tessaron_links target library out)
  set(_todo ${target})
  set(_seen "")
  set(_found OFF)
  while(_todo)
    list(POP_FRONT _todo _t)
    if(_t STREQUAL library)
      set(_found ON)
      break()
    endif()
    if(NOT TARGET ${_t} OR _t IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_t})
    get_target_property(_alias ${_t} ALIASED_TARGET)
    if(_alias)
      list(APPEND _todo ${_alias})
    endif()
    get_target_property(_type ${_t} TYPE)
    set(_links "")
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_direct ${_t} LINK_LIBRARIES)
      if(_direct)
        list(APPEND _links ${_direct})
      endif()
    endif()
    get_target_property(_iface ${_t} INTERFACE_LINK_LIBRARIES)
    if(_iface)
      list(APPEND _links ${_iface})
    endif()
    foreach(_l IN LISTS _links)
      # $<LINK_ONLY:x> and other generator expressions around a target name.
      # A name is followed where it is a target here; an imported target
      # that this folder does not see (Qt's, found only where used) still
      # counts by its name.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _l "${_l}")
      list(APPEND _todo ${_l})
    endforeach()
  endwhile()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

function(_tessaron_pch target)
  set(_headers ${TESSARON_PCH_STD})
  _tessaron_links(${target} Qt6::Widgets _qt)
  if(_qt)
    list(APPEND _headers ${TESSARON_PCH_QT})
  endif()
  _tessaron_links(${target} GTest::gtest _gtest)
  if(_gtest)
    list(APPEND _headers <gtest/gtest.h>)
  endif()
  _tessaron_links(${target} Qt6::Test _qttest)
  if(_qttest)
    list(APPEND _headers <QtTest/QTest>)
  endif()
  _tessaron_links(${target} benchmark::benchmark _bench)
  if(_bench)
    list(APPEND _headers <benchmark/benchmark.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${_headers})
  if(_tessaron_pch_options)
    target_compile_options(${target} PRIVATE ${_tessaron_pch_options})
  endif()
endfunction()

# Called at the end of the folder's CMakeLists for each target of the common
# functions below, when its sources, file properties and libraries are known.
function(_tessaron_finish target)
  if(TESSARON_UNITY_BATCH_SIZE GREATER 1)
    _tessaron_unity_batches(${target})
  endif()
  if(TESSARON_PCH)
    _tessaron_pch(${target})
  endif()
endfunction()

# tessaron_unity(<target>): compile the target's files in unity batches,
# with the precompiled headers.
# The batch files are written here rather than by CMake's UNITY_BUILD, whose
# files include each source by its absolute path: ours include them by a
# path relative to the batch file, so a second clone in another folder
# compiles the same text and hits the compiler cache. The batches are made
# at the end of the folder's CMakeLists, once every file property is set:
# a file with flags of its own (or a generated one) is compiled alone.
function(tessaron_unity target)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _tessaron_finish [[${target}]])")
  if(TESSARON_UNITY_BATCH_SIZE GREATER 1)
    # gcc takes a type of a file's anonymous namespace, seen through the
    # batch's #include of that file, for one of a header.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

function(_tessaron_unity_batches target)
  get_target_property(_srcs ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  get_target_property(_bin ${target} BINARY_DIR)
  set(_out ${_bin}/${target}.batches)
  set(_batch "")
  set(_count 0)
  set(_index 0)
  set(_batched "")
  list(APPEND _srcs "")  # flushes the last batch
  foreach(_src IN LISTS _srcs)
    set(_take OFF)
    if(_src MATCHES "\\.cpp$")
      get_filename_component(_abs ${_src} ABSOLUTE BASE_DIR ${_dir})
      set(_take ON)
      foreach(_prop GENERATED COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                    SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY)
        get_source_file_property(_value ${_abs} ${_prop})
        if(_value)
          set(_take OFF)
        endif()
      endforeach()
    endif()
    if(_take)
      file(RELATIVE_PATH _rel ${_out} ${_abs})
      string(APPEND _batch "#include \"${_rel}\"\n")
      list(APPEND _batched ${_abs})
      math(EXPR _count "${_count} + 1")
    endif()
    if(_count EQUAL TESSARON_UNITY_BATCH_SIZE OR (_src STREQUAL "" AND _count GREATER 0))
      file(CONFIGURE OUTPUT ${_out}/batch_${_index}.cpp CONTENT "${_batch}" @ONLY)
      target_sources(${target} PRIVATE ${_out}/batch_${_index}.cpp)
      math(EXPR _index "${_index} + 1")
      set(_batch "")
      set(_count 0)
    endif()
  endforeach()
  if(_batched)
    set_source_files_properties(${_batched} PROPERTIES HEADER_FILE_ONLY ON)
  endif()
endfunction()

# In the sanitizer build only the libraries listed here are optimized (-O1,
# what the sanitizers are tuned for); the others compile unoptimized, in a
# third to a half of the CPU time. Optimized stay the real-time libraries,
# whose tests run audio against the clock and must not slow down, and those
# whose tests spend their time in our own code rather than in Qt or a server.
set(TESSARON_SANITIZE_OPTIMIZED "framework;audiolib;audio;devices;playout;model;db"
    CACHE STRING "Libraries (folders below src/) compiled at -O1 in the sanitizer build; the others at -O0")

# _tessaron_sanitize_optimization(<folder> <target>)
function(_tessaron_sanitize_optimization folder target)
  if(TESSARON_SANITIZE AND NOT folder IN_LIST TESSARON_SANITIZE_OPTIMIZED)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# tessaron_library(<folder> [DEPS <targets>...])
# One static library per subsystem folder: every .cpp below src/<folder>.
function(tessaron_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(_name tessaron_${folder})
  add_library(${_name} STATIC ${_srcs})
  tessaron_unity(${_name})
  target_include_directories(${_name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${_name} PRIVATE ${TESSARON_WARNINGS})
  _tessaron_sanitize_optimization(${folder} ${_name})
  target_link_libraries(${_name} PUBLIC tessaron_interfaces ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY TESSARON_LIBRARIES ${_name})
endfunction()

# Called at the end of the top CMakeLists: in the clang sanitizer build, a
# library that no fuzz target links carries the address and undefined-
# behaviour checks but not libFuzzer's coverage, which costs compile time and
# serves only the exploration.
function(tessaron_fuzz_coverage_where_fuzzed)
  if(NOT TESSARON_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT TARGET fuzz_targets)
    return()
  endif()
  get_target_property(_fuzz fuzz_targets MANUALLY_ADDED_DEPENDENCIES)
  get_property(_libraries GLOBAL PROPERTY TESSARON_LIBRARIES)
  foreach(_library IN LISTS _libraries)
    set(_fuzzed OFF)
    foreach(_target IN LISTS _fuzz)
      _tessaron_links(${_target} ${_library} _fuzzed)
      if(_fuzzed)
        break()
      endif()
    endforeach()
    if(NOT _fuzzed)
      target_compile_options(${_library} PRIVATE -fno-sanitize=fuzzer-no-link)
    endif()
  endforeach()
endfunction()

# tessaron_tests(<folder> [COST <seconds>] [DEPS <targets>...] [LABELS <labels>...] [FILES <files>...])
# One GoogleTest executable per library: every .cpp below tests/<folder>, or
# only FILES when given. COST is about how long one shard runs in the
# sanitizer passes: CTest starts the costliest shards first, so a long shard
# does not start last and run on alone while the other cores idle (a cold
# CI run has no timings of earlier runs to order by).
function(tessaron_tests folder)
  cmake_parse_arguments(ARG "" "COST" "DEPS;LABELS;FILES" ${ARGN})
  if(ARG_FILES)
    set(_srcs ${ARG_FILES})
  else()
    file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT _srcs)
    return()
  endif()
  set(_name ${folder}_tests)
  add_executable(${_name} ${_srcs})
  tessaron_unity(${_name})
  target_compile_options(${_name} PRIVATE ${TESSARON_WARNINGS})
  if(NOT TESSARON_TSAN AND NOT TESSARON_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${_name} PRIVATE ${TESSARON_TEST_COMPILE_OPTIONS})
  endif()
  # In the clang sanitizer build the libraries under test carry
  # AddressSanitizer, UndefinedBehaviorSanitizer and the fuzz coverage; the
  # test code itself is compiled unoptimized with AddressSanitizer alone,
  # which takes about a quarter of the compile time and keeps every memory
  # check of the tests' own code.
  if(TESSARON_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${_name} PRIVATE -O0 -fno-sanitize=undefined -fno-sanitize=fuzzer-no-link)
  endif()
  # Under ThreadSanitizer the races are found in the libraries' code; the
  # tests' own code is built unoptimized, which compiles in far less time.
  if(TESSARON_TSAN)
    target_compile_options(${_name} PRIVATE -O0)
  endif()
  target_include_directories(${_name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${_name} PRIVATE tessaron_${folder} ${ARG_DEPS} GTest::gtest_main GTest::gmock tessaron_testsupport tessaron_testcrash)
  # The release of what each test leaves behind: nothing refers to it, so it
  # goes into every test program as a source of its own.
  target_sources(${_name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/release/TestInstanceRelease.cpp)
  # Each executable runs as a few shards, so a suite-wide server (PostgreSQL,
  # Icecast, JACK) starts once per shard, not once per test case.
  set(_shards ${TESSARON_TEST_SHARDS})
  math(EXPR _last "${_shards} - 1")
  foreach(_i RANGE ${_last})
    add_test(NAME ${_name}.${_i} COMMAND ${_name} --gtest_color=no)
    set_tests_properties(${_name}.${_i} PROPERTIES LABELS "${folder}" TIMEOUT ${TESSARON_TEST_TIMEOUT}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${_shards};GTEST_SHARD_INDEX=${_i};ALSA_CONFIG_PATH=${PROJECT_SOURCE_DIR}/tests/support/alsa-tests.conf")
    if(ARG_COST)
      set_tests_properties(${_name}.${_i} PROPERTIES COST ${ARG_COST})
    endif()
  endforeach()
endfunction()
