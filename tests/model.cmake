# The driver against the Python transcription of the kernel, bit for bit.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME model_differential
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/model/check_cli.py $<TARGET_FILE:kalvex-cli> 3000)
endif()
