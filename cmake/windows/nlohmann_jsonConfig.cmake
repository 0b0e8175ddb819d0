# nlohmann-json for the Windows cross build: its header tree in the Windows prefix.
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ZELMOR_WINDOWS_PREFIX}/include")
endif()
set(nlohmann_json_FOUND TRUE)
