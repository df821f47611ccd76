# The exchange file: what the program spends on reading and writing a large picture.
visella_benchmark(NAME bridge SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExchangeFileBench.cpp)
