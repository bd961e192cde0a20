# The audio host stand-in that loads libvoxdsp (by path, not linked).
add_executable(asp_host asp_host.cpp)
target_link_libraries(asp_host PRIVATE ${CMAKE_DL_LIBS})
