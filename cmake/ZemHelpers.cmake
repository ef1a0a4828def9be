# zem_add_library(NAME SOURCES ... PUBLIC_DEPS ... PRIVATE_DEPS ...): one static
# library per subsystem folder. Sources are listed by name, so a new unit is a
# visible edit; public headers sit in the folder itself.
function(zem_add_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# zem_add_test(NAME [OWN_MAIN] SOURCES ... LIBS ... [LABELS ...]): a GoogleTest
# executable registered with CTest. It runs gtest_main unless OWN_MAIN says
# that one of its sources has the main function. LABELS mark its tests for
# `ctest -L` ("window": the tests that show the window, run again on other
# fonts and scales).
function(zem_add_test target)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  if(ARG_OWN_MAIN)
    set(main)
  else()
    set(main GTest::gtest_main)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest ${main} Threads::Threads)
  target_compile_definitions(${target} PRIVATE
    ZEM_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZEM_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
