# Fails when docs/fade-curves.svg is not what plot_fade_curves draws now.
execute_process(COMMAND "${PLOT}" "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "plot_fade_curves failed")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT}" "${EXPECTED}"
                RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "docs/fade-curves.svg is out of date: run plot_fade_curves docs/fade-curves.svg")
endif()
