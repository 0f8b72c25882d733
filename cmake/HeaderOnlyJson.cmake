# nlohmann/json is headers only, so a cross build can use the host's copy.
# Only its own folder is put on the include path (never the host's whole
# include directory, whose C library headers would shadow MinGW's).
set(PATCH_JSON_INCLUDE_DIR "/usr/include" CACHE PATH "The folder that holds nlohmann/json.hpp")
if(NOT EXISTS "${PATCH_JSON_INCLUDE_DIR}/nlohmann/json.hpp")
  message(FATAL_ERROR "nlohmann/json.hpp not found below ${PATCH_JSON_INCLUDE_DIR} (Debian: nlohmann-json3-dev)")
endif()
set(json_shadow "${CMAKE_BINARY_DIR}/json-include")
file(MAKE_DIRECTORY "${json_shadow}")
if(NOT EXISTS "${json_shadow}/nlohmann")
  file(CREATE_LINK "${PATCH_JSON_INCLUDE_DIR}/nlohmann" "${json_shadow}/nlohmann" SYMBOLIC)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${json_shadow}")
