# pelko_add_gtest(NAME name SOURCES ... LIBS ... LABELS ...)
#
# Builds a GoogleTest executable and registers each of its cases with ctest.
# Labels: "unit" for tests that need no display (they also run under ASan and
# UBSan), "transcription" for the transcription module (also run under TSan),
# "display" for tests that start the real program under Xvfb.
function(pelko_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST)
  # Properties handed to gtest_discover_tests lose the separators of a list,
  # so labels and timeout are set by a script that ctest includes after the
  # discovered cases are known (they are listed in ${T_NAME}_TESTS).
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake)
  file(WRITE ${props}
    "if(${T_NAME}_TESTS)\n"
    "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABELS}\" TIMEOUT ${T_TIMEOUT})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()

# pelko_glob_library(NAME name DIR dir LIBS ...)
#
# A static library of every .cpp in DIR that is not a test (*_test.cpp) or a
# program (*_main.cpp); an interface library while DIR has no sources yet.
function(pelko_glob_library)
  cmake_parse_arguments(L "" "NAME;DIR" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${L_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "(_test|_main|/main)\\.cpp$")
  if(sources)
    add_library(${L_NAME} STATIC ${sources})
    target_include_directories(${L_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${L_NAME} PUBLIC ${L_LIBS})
  else()
    add_library(${L_NAME} INTERFACE)
    target_include_directories(${L_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${L_NAME} INTERFACE ${L_LIBS})
  endif()
endfunction()

# pelko_glob_tests(NAME name DIR dir LIBS ... LABELS ... [EXCLUDE regex])
# One GoogleTest executable of every *_test.cpp in DIR whose path does not
# match EXCLUDE, if there is any.
function(pelko_glob_tests)
  cmake_parse_arguments(T "" "NAME;DIR;EXCLUDE" "LIBS;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${T_DIR}/*_test.cpp)
  if(T_EXCLUDE)
    list(FILTER tests EXCLUDE REGEX "${T_EXCLUDE}")
  endif()
  if(tests)
    pelko_add_gtest(NAME ${T_NAME} SOURCES ${tests} LIBS ${T_LIBS} LABELS ${T_LABELS})
  endif()
endfunction()
