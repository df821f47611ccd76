# The undo brush, the eye colour tool, the original image and the palette on
# the whole program (offscreen).
visella_benchmark(NAME brushes GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/BrushesBench.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/ViewBenchMain.cpp)
