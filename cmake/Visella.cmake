# Helpers shared by every folder's CMakeLists.txt: one per kind of target.

# The layers of the program, bottom first. A layer includes the headers of and
# links only the layers before it; the layers of one entry sit side by side at
# the bottom and use neither each other. This is the one place the order is
# written: the targets below and the layer test (tests/layers) read it.
#   bridge        the exchange file shared with the plug-in: the C++ runtime only
#   foundation    streams, settings format, localizer, properties, system helpers
#   aproximation  libaproximation.so, the least-squares library of the crease
#   image         pixels, resampler, codecs, metadata, colour, picture bitmap, scanning
#   document      documents, history, picture file formats, lossless JPEG
#   ui            forms, modules, Qt helpers, main form, message box, dialogs, playback
#   editor        editor, view, tool framework with the hand tool
#   tools         the retouching and adjusting tools
#   app           the composition root and main
set(VISELLA_LAYERS "bridge,foundation,aproximation" image document ui editor tools app)

# The target of a layer (aproximation is a shared library of its own).
function(visella_layer_target layer out)
    if(layer STREQUAL "aproximation")
        set(${out} aproximation PARENT_SCOPE)
    else()
        set(${out} visella_${layer} PARENT_SCOPE)
    endif()
endfunction()

# visella_layer_sources(LAYER [GUI] files...): sources of a layer's target. GUI
# sources (Qt code) are left out of builds without the GUI.
function(visella_layer_sources layer)
    cmake_parse_arguments(ARG "GUI" "" "" ${ARGN})
    if(ARG_GUI AND NOT VISELLA_GUI)
        return()
    endif()
    visella_layer_target(${layer} target)
    target_sources(${target} PRIVATE ${ARG_UNPARSED_ARGUMENTS})
endfunction()

# visella_layer_targets_down(LAYER out): the target of LAYER and the targets of
# every layer below it but the aproximation library, top first.
function(visella_layer_targets_down layer out)
    set(rank 0)
    set(ranks "")
    foreach(entry IN LISTS VISELLA_LAYERS)
        string(REPLACE "," ";" side_by_side "${entry}")
        foreach(name IN LISTS side_by_side)
            set(rank_${name} ${rank})
            list(APPEND ranks "${rank}:${name}")
        endforeach()
        math(EXPR rank "${rank} + 1")
    endforeach()
    list(REVERSE ranks)
    set(targets "")
    foreach(entry IN LISTS ranks)
        string(REPLACE ":" ";" pair "${entry}")
        list(GET pair 0 rank)
        list(GET pair 1 name)
        visella_layer_target(${name} target)
        if(NOT TARGET ${target})
            continue()
        endif()
        if(name STREQUAL layer OR (rank LESS rank_${layer} AND NOT name STREQUAL "aproximation"))
            list(APPEND targets ${target})
        endif()
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# visella_test_suite(NAME name [GUI] LAYER layer SOURCES files... [LIBS libs...]):
# one GoogleTest executable registered with CTest, linking the target of the
# layer it tests (and through it the layers below). Core suites need no display;
# GUI suites get a QApplication on the offscreen platform.
function(visella_test_suite)
    cmake_parse_arguments(ARG "GUI" "NAME;LAYER" "SOURCES;LIBS" ${ARGN})
    if(ARG_GUI AND NOT VISELLA_GUI)
        return()
    endif()
    if(NOT ARG_LAYER)
        message(FATAL_ERROR "visella_test_suite(${ARG_NAME}): LAYER names the layer it tests")
    endif()
    # The layer and every layer below it come before GoogleTest on the link line:
    # an archive after it would be searched for the library symbols GoogleTest
    # leaves to the C++ runtime and could drag in units the test does not use.
    visella_layer_targets_down(${ARG_LAYER} layer_target)
    set(target ${ARG_NAME}_tests)
    add_executable(${target} ${ARG_SOURCES})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${target} PRIVATE
        VISELLA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        VISELLA_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
        VISELLA_BIN_DIR="${VISELLA_BIN_DIR}")
    if(ARG_GUI)
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/GuiTestMain.cpp)
        target_link_libraries(${target} PRIVATE ${layer_target} Qt6::Widgets Qt6::Test
                              GTest::gtest GTest::gmock)
    else()
        target_link_libraries(${target} PRIVATE ${layer_target} GTest::gtest_main GTest::gmock)
    endif()
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    add_dependencies(${target} visella_data)
    add_test(NAME ${ARG_NAME} COMMAND ${target})
    set_tests_properties(${ARG_NAME} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1"
        TIMEOUT 900)
endfunction()

# visella_benchmark(NAME name [GUI] SOURCES files... [LIBS libs...]): a Google
# Benchmark executable on the core layers, or on the whole program with GUI.
function(visella_benchmark)
    cmake_parse_arguments(ARG "GUI" "NAME" "SOURCES;LIBS" ${ARGN})
    if(ARG_GUI AND NOT VISELLA_GUI)
        return()
    endif()
    add_executable(bench_${ARG_NAME} ${ARG_SOURCES})
    if(ARG_GUI)
        target_link_libraries(bench_${ARG_NAME} PRIVATE visella_app)
    endif()
    target_link_libraries(bench_${ARG_NAME} PRIVATE visella_tools visella_document
                          benchmark::benchmark ${ARG_LIBS})
    target_compile_definitions(bench_${ARG_NAME} PRIVATE VISELLA_BIN_DIR="${VISELLA_BIN_DIR}")
endfunction()

# visella_fuzz_target(NAME name LAYER layer SOURCES files...): a libFuzzer
# executable on the target of the layer whose parser it feeds.
function(visella_fuzz_target)
    cmake_parse_arguments(ARG "" "NAME;LAYER" "SOURCES;LIBS" ${ARGN})
    visella_layer_target(${ARG_LAYER} layer_target)
    add_executable(fuzz_${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(fuzz_${ARG_NAME} PRIVATE ${layer_target} ${ARG_LIBS})
    target_link_options(fuzz_${ARG_NAME} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY VISELLA_FUZZ_TARGETS fuzz_${ARG_NAME})
endfunction()
