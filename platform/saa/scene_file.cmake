# The scene-file loader: scene files read with assimp into the in-memory scene
# of the scene-library stand-in, and the glTF writer the sample scene, the
# tests and the benchmark make their scenes with.
find_package(assimp REQUIRED)
find_package(nlohmann_json REQUIRED)

set(_scene_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(talv_scene_file STATIC ${_scene_dir}/scene_file.cpp ${_scene_dir}/gltf_writer.cpp)
target_include_directories(talv_scene_file PUBLIC ${_scene_dir})
target_link_libraries(talv_scene_file PUBLIC talv_platform nlohmann_json::nlohmann_json
                                      PRIVATE assimp::assimp)

talv_add_tests(scene_file_tests SOURCES ${_scene_dir}/tests/scene_file_tests.cpp
  LIBS talv_scene_file talv_saa)
