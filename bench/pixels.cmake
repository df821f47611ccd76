# Pixel buffers and the resampler (bench/pixels-peers.sh compares them with
# libvips and Pillow on the same work).
visella_benchmark(NAME pixels SOURCES ${CMAKE_CURRENT_LIST_DIR}/PixelsBench.cpp)
