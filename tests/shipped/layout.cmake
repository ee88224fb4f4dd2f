# Every include of the sources points down the layers (for every build
# path, from the #include lines themselves), and the check sees planted
# faults.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME includes_point_down
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-includes ${CMAKE_SOURCE_DIR})
add_test(NAME includes_check_sees_plants
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/support/include_plants.py ${CMAKE_SOURCE_DIR})
