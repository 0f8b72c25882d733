# GoogleTest built from its sources with the cross compiler (Debian ships the
# sources in the googletest package, but no MinGW build of the library).
set(PATCH_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest's source tree")
if(NOT EXISTS "${PATCH_GTEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "GoogleTest sources not found in ${PATCH_GTEST_SOURCE_DIR} (Debian: googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory("${PATCH_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
# (GoogleTest itself defines GTest::gtest and GTest::gtest_main.)
