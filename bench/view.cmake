# The view: full repaints at best fit, 1:1 and 4:1, scrolling by a line; the
# open dialog over 24-megapixel JPEG files: a selection and its thumbnail;
# pictures with an embedded profile painted in the display's colours, and
# opening them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
visella_benchmark(NAME view GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewBench.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/DialogBench.cpp ${CMAKE_CURRENT_LIST_DIR}/ColourBench.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/ViewBenchMain.cpp LIBS PkgConfig::LCMS2)
if(TARGET bench_view)
    target_include_directories(bench_view PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
