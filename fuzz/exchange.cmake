# The program's reader of the plug-in's exchange file (src/bridge/PhotoshopDataInfo).
visella_fuzz_target(NAME exchange SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange.cpp)
