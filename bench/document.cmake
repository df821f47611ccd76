# The document on a 24-megapixel photograph against djpeg, jpegtran and vips in
# the same run (bench/document-peers.sh installs the peers and runs it).
visella_benchmark(NAME document SOURCES ${CMAKE_CURRENT_LIST_DIR}/DocumentBench.cpp)
