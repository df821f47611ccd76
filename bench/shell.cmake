# Start-up of the program to its first idle pass (bench/shell-gimp.sh adds
# GIMP's batch start for scale).
visella_benchmark(NAME shell GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellStartupBench.cpp)
if(TARGET bench_shell)
    add_dependencies(bench_shell visella_data)
endif()
