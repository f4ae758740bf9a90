# Adds every immediate subdirectory of DIR that has a CMakeLists.txt, in name order.
function(quorvex_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# quorvex_test(NAME SOURCES file... LIBS target... [LABELS unit|e2e|slow...] [TIMEOUT seconds])
# One GoogleTest program, registered with CTest test by test.
function(quorvex_test name)
  cmake_parse_arguments(QT "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT QT_LABELS)
    set(QT_LABELS unit)
  endif()
  if(NOT QT_TIMEOUT)
    set(QT_TIMEOUT 120)
  endif()
  add_executable(${name} ${QT_SOURCES})
  target_link_libraries(${name} PRIVATE ${QT_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${QT_LABELS}" TIMEOUT ${QT_TIMEOUT})
endfunction()
