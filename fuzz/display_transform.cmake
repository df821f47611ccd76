# Embedded and display ICC profiles: the display transform made from two
# profiles of arbitrary bytes and applied (src/image/KvColorManagement).
visella_fuzz_target(NAME display_transform LAYER image
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_transform.cpp)
