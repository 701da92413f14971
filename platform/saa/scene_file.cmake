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

# The export of a large generated scene through the plug-in, phase by phase.
talv_add_bench(export_bench SOURCES ${_scene_dir}/bench/export_bench.cpp
  LIBS talv_scene_file talv_saa Threads::Threads ${CMAKE_DL_LIBS})
if(TARGET export_bench)
  target_compile_definitions(export_bench PRIVATE TALV_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  if("scenecast" IN_LIST TALV_FOLDERS AND EXISTS ${CMAKE_SOURCE_DIR}/scenecast/CMakeLists.txt)
    add_dependencies(export_bench scenecast)
  endif()
endif()
