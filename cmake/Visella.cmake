# Helpers shared by every folder's CMakeLists.txt: one per kind of target.

# visella_core_sources(files...): Qt-free code of the core library.
function(visella_core_sources)
    target_sources(visella_core PRIVATE ${ARGN})
endfunction()

# visella_gui_sources(files...): Qt code of the program; nothing without the GUI.
function(visella_gui_sources)
    if(VISELLA_GUI)
        target_sources(visella_gui PRIVATE ${ARGN})
    endif()
endfunction()

# visella_test_suite(NAME name [GUI] SOURCES files...): one GoogleTest executable
# registered with CTest. Core suites link the core only and need no display; GUI
# suites get a QApplication on the offscreen platform.
function(visella_test_suite)
    cmake_parse_arguments(ARG "GUI" "NAME" "SOURCES;LIBS" ${ARGN})
    if(ARG_GUI AND NOT VISELLA_GUI)
        return()
    endif()
    set(target ${ARG_NAME}_tests)
    add_executable(${target} ${ARG_SOURCES})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${target} PRIVATE
        VISELLA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        VISELLA_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
        VISELLA_BIN_DIR="${VISELLA_BIN_DIR}")
    if(ARG_GUI)
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/GuiTestMain.cpp)
        target_link_libraries(${target} PRIVATE visella_gui Qt6::Test GTest::gtest GTest::gmock)
        set_target_properties(${target} PROPERTIES AUTOMOC ON)
    else()
        target_link_libraries(${target} PRIVATE visella_core GTest::gtest_main GTest::gmock)
    endif()
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    add_dependencies(${target} visella_data)
    add_test(NAME ${ARG_NAME} COMMAND ${target})
    set_tests_properties(${ARG_NAME} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1"
        TIMEOUT 900)
endfunction()

# visella_benchmark(NAME name SOURCES files...): a Google Benchmark executable.
function(visella_benchmark)
    cmake_parse_arguments(ARG "GUI" "NAME" "SOURCES;LIBS" ${ARGN})
    if(ARG_GUI AND NOT VISELLA_GUI)
        return()
    endif()
    add_executable(bench_${ARG_NAME} ${ARG_SOURCES})
    if(ARG_GUI)
        target_link_libraries(bench_${ARG_NAME} PRIVATE visella_gui)
    endif()
    target_link_libraries(bench_${ARG_NAME} PRIVATE visella_core benchmark::benchmark ${ARG_LIBS})
    target_compile_definitions(bench_${ARG_NAME} PRIVATE VISELLA_BIN_DIR="${VISELLA_BIN_DIR}")
endfunction()

# visella_fuzz_target(NAME name SOURCES files...): a libFuzzer executable.
function(visella_fuzz_target)
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(fuzz_${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(fuzz_${ARG_NAME} PRIVATE visella_core ${ARG_LIBS})
    target_link_options(fuzz_${ARG_NAME} PRIVATE -fsanitize=fuzzer)
endfunction()
