# libsndfile in its two roles. The engine loads it at run time, so that the
# program can start and explain itself where it is missing: it takes the
# header's types and constants only (SndFile::headers). The tests and the
# benchmarks link it to write their fixtures (SndFile::sndfile).

find_path(TANDREL_SNDFILE_INCLUDE_DIR sndfile.h REQUIRED)
add_library(SndFile::headers INTERFACE IMPORTED)
target_include_directories(SndFile::headers INTERFACE "${TANDREL_SNDFILE_INCLUDE_DIR}")

if(TANDREL_BUILD_TESTS OR TANDREL_BUILD_BENCH)
    find_library(TANDREL_SNDFILE_LIBRARY_FILE NAMES sndfile REQUIRED)
    add_library(SndFile::sndfile UNKNOWN IMPORTED)
    set_target_properties(SndFile::sndfile PROPERTIES IMPORTED_LOCATION "${TANDREL_SNDFILE_LIBRARY_FILE}")
    target_link_libraries(SndFile::sndfile INTERFACE SndFile::headers)
endif()
