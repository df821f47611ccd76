# The program's reader of the plug-in's exchange file (src/bridge/PhotoshopDataInfo).
visella_fuzz_target(NAME exchange LAYER bridge SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange.cpp)
