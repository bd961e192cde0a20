# The neural rows of rescore_bench, in a runner of their own until the
# benchmark's main takes them (then neural_rows.cpp joins rescore_bench and
# this runner goes).
add_executable(neural_rows_bench ${CMAKE_CURRENT_LIST_DIR}/neural_rows.cpp ${CMAKE_CURRENT_LIST_DIR}/neural_rows_main.cpp)
target_link_libraries(neural_rows_bench PRIVATE ravix bench_support)
target_compile_definitions(neural_rows_bench PRIVATE
  NEURAL_ROWS_SCRIPT="${CMAKE_SOURCE_DIR}/speech/decoder/tests/neural_lm_ref.py"
  NEURAL_ROWS_PYTHON="/usr/bin/python3")
