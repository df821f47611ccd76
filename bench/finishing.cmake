# The brightness/contrast and text tools on the whole program (offscreen) with a
# 24-megapixel picture: a track bar change shown, the automatic measurement, a
# text rectangle of 1000 x 300 picture pixels moved and resized, a retyped
# character rendered.
visella_benchmark(NAME finishing_tools GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/FinishingToolsBench.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/ViewBenchMain.cpp)
