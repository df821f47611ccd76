# Lossless JPEG editing against jpegtran and djpeg on the same 24-megapixel file
# (package libjpeg-turbo-progs). The file is made by the fixtures of the tests.
visella_benchmark(NAME jpeg SOURCES ${CMAKE_CURRENT_LIST_DIR}/JpegBench.cpp
                  ${PROJECT_SOURCE_DIR}/tests/support/JpegFixtures.cpp)
target_include_directories(bench_jpeg PRIVATE ${PROJECT_SOURCE_DIR}/tests)
