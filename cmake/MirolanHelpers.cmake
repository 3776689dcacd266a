# Project-wide build helpers: warnings, sanitizers, folder discovery and tests.

add_compile_options(-Wall -Wextra)
# CI builds with MIROLAN_WERROR=ON: the tree keeps its warnings at zero.
option(MIROLAN_WERROR "Treat compiler warnings as errors" OFF)
if(MIROLAN_WERROR)
  add_compile_options(-Werror)
endif()

if(MIROLAN_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # The checks' instrumentation makes g++ 12 see uninitialized reads inside <regex> and
  # <functional> that are not there; the normal build keeps the warning.
  add_compile_options(-Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
elseif(MIROLAN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT MIROLAN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MIROLAN_SANITIZE must be empty, address or thread")
endif()

# The desktop libraries (GTK, GLib, fontconfig, libnotify) are not built with the sanitizers:
# the font libraries' process-long caches and the library calls GLib and fontconfig make on
# their own threads are suppressed; our code stays checked where those libraries call it
# (tests/sanitizers). The suppressions of tests/sanitizers/ are built into every program of a
# sanitizer build (mirolan_build_in_sanitizer_suppressions) instead of being named by a file in
# the environment: a program that a test runs as another user, from a build inside a folder that
# user may not enter, could not read the file, and the checker would end it before it starts.
function(mirolan_build_in_sanitizer_suppressions)
  if(MIROLAN_SANITIZE STREQUAL "thread")
    set(checker tsan)
  elseif(MIROLAN_SANITIZE STREQUAL "address")
    set(checker lsan)
  else()
    return()
  endif()
  set(list_file ${PROJECT_SOURCE_DIR}/tests/sanitizers/${checker}.supp)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(READ ${list_file} MIROLAN_SUPPRESSIONS)
  set(MIROLAN_CHECKER ${checker})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/sanitizer_suppressions.cc.in
                 ${PROJECT_BINARY_DIR}/sanitizer_suppressions.cc @ONLY)
  add_library(mirolan_sanitizer_suppressions OBJECT ${PROJECT_BINARY_DIR}/sanitizer_suppressions.cc)
  # Every executable of the tree, wherever it was added.
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_link_libraries(${target} PRIVATE mirolan_sanitizer_suppressions)
      endif()
    endforeach()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
  endwhile()
endfunction()

macro(mirolan_add_subdirectory_if_present dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endmacro()

# Adds every direct child folder of `dir` that has a CMakeLists.txt, in name order, so that a
# new module is picked up without touching a shared list.
function(mirolan_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# mirolan_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [SERIAL])
# One GoogleTest executable per subsystem; each test case becomes a ctest entry. SERIAL runs
# its cases alone among the run's tests, for those whose pace the others' load would upset.
function(mirolan_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # test_root_objects: the machine-root helpers of tests/support/test_util tidy kernel objects
  # through it, so any test may use them without listing it. test_temp_space_note: a failed
  # test says when its temporary folder is missing or full.
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} test_root_objects test_temp_space_note
    GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT T_LABELS)
    set(T_LABELS quick)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  include(GoogleTest)
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${serial}
    DISCOVERY_TIMEOUT 60)
endfunction()
