# cmake -DLIBRARY=libaproximation.so -P CheckExports.cmake: the library's dynamic
# symbol table defines exactly buildpolynomialleastsquares and buildpoly3.
# cmake -DPROGRAM=Visella -P CheckExports.cmake: the program needs the library
# (by its SONAME, libaproximation.so.0) at load time and finds it through a run
# path starting at its own folder.
if(DEFINED LIBRARY)
    execute_process(COMMAND nm -D --defined-only ${LIBRARY}
        OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "nm failed on ${LIBRARY}")
    endif()
    string(REGEX MATCHALL "[^\n]+" lines "${out}")
    set(names "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
        list(APPEND names "${name}")
    endforeach()
    list(SORT names)
    if(NOT names STREQUAL "buildpoly3;buildpolynomialleastsquares")
        message(FATAL_ERROR "${LIBRARY} exports: ${names}")
    endif()
endif()
if(DEFINED PROGRAM)
    execute_process(COMMAND readelf -d ${PROGRAM} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "readelf failed on ${PROGRAM}")
    endif()
    if(NOT out MATCHES "\\(NEEDED\\)[^\n]*\\[libaproximation\\.so(\\.[0-9]+)?\\]")
        message(FATAL_ERROR "${PROGRAM} does not need libaproximation.so:\n${out}")
    endif()
    if(NOT out MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*\\[\\$ORIGIN")
        message(FATAL_ERROR "${PROGRAM} has no run path at its own folder:\n${out}")
    endif()
endif()
