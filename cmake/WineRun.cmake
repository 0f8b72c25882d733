# Running the cross-built programs: a wrapper in the build tree that starts a
# Windows program under wine64 with the build tree's own Wine prefix and
# Wine's messages off. CTest uses it for the test programs.
find_program(PATCH_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT PATCH_WINE64)
  message(STATUS "wine64 not found: the Windows programs can be built but not tested here")
  return()
endif()
set(PATCH_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
configure_file("${CMAKE_CURRENT_LIST_DIR}/wine-run.in" "${CMAKE_BINARY_DIR}/wine-run" @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run")
