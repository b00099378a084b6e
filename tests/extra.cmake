# The tests of the command-line tools link the tools' library.
if(TARGET ccdlink_tools)
  foreach(t tools_options_test tools_methods_test tools_writers_test)
    if(TARGET ${t})
      target_link_libraries(${t} PRIVATE ccdlink_tools)
    endif()
  endforeach()
endif()
