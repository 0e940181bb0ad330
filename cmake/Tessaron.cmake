# Build helpers shared by every folder.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

set(TESSARON_TEST_SHARDS 4 CACHE STRING "Shards each test executable is split into")
set(TESSARON_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(TESSARON_TSAN)
  add_compile_options(-fsanitize=thread -g -O1)
  add_link_options(-fsanitize=thread)
endif()
# Debug builds check the lock order at run time.
add_compile_definitions($<$<CONFIG:Debug>:TESSARON_LOCK_ORDER_CHECKS=1>)

function(tessaron_optional_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# tessaron_library(<folder> [DEPS <targets>...])
# One static library per subsystem folder: every .cpp below src/<folder>.
function(tessaron_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(_name tessaron_${folder})
  add_library(${_name} STATIC ${_srcs})
  target_include_directories(${_name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${_name} PRIVATE ${TESSARON_WARNINGS})
  target_link_libraries(${_name} PUBLIC tessaron_interfaces ${ARG_DEPS})
endfunction()

# tessaron_tests(<folder> [DEPS <targets>...] [LABELS <labels>...])
# One GoogleTest executable per library: every .cpp below tests/<folder>.
function(tessaron_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  set(_name ${folder}_tests)
  add_executable(${_name} ${_srcs})
  target_compile_options(${_name} PRIVATE ${TESSARON_WARNINGS})
  target_include_directories(${_name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${_name} PRIVATE tessaron_${folder} ${ARG_DEPS} GTest::gtest_main GTest::gmock tessaron_testsupport)
  # Each executable runs as a few shards, so a suite-wide server (PostgreSQL,
  # Icecast, JACK) starts once per shard, not once per test case.
  set(_shards ${TESSARON_TEST_SHARDS})
  math(EXPR _last "${_shards} - 1")
  foreach(_i RANGE ${_last})
    add_test(NAME ${_name}.${_i} COMMAND ${_name} --gtest_color=no)
    set_tests_properties(${_name}.${_i} PROPERTIES LABELS "${folder}" TIMEOUT 300
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${_shards};GTEST_SHARD_INDEX=${_i}")
  endforeach()
endfunction()
