# The image services and the picture bitmap (bench/codecs-peers.sh compares them
# with djpeg, cjpeg and vips on the same files).
visella_benchmark(NAME codecs SOURCES ${CMAKE_CURRENT_LIST_DIR}/CodecsBench.cpp)
