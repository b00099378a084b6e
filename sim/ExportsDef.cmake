# Writes the module-definition file of the simulated camera's DLL: the driver's functions
# exported under their plain names (no stdcall decoration), taken by the preprocessor from the
# one list of them.
#   cmake -DCXX=COMPILER -DSOURCE_DIR=DIR -DOUT=FILE.def -P ExportsDef.cmake
file(WRITE ${OUT}.cpp "#include \"ccdlink/DriverFunctions.h\"
#define CCDLINK_DEF_ENTRY(Name, Params, Args) CCDLINK_DEF_EXPORT Name
CCDLINK_DRIVER_FUNCTIONS(CCDLINK_DEF_ENTRY)
")
execute_process(COMMAND ${CXX} -std=c++20 -E -P -I${SOURCE_DIR}/include ${OUT}.cpp
  OUTPUT_VARIABLE text RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot preprocess the list of driver functions")
endif()
string(REGEX MATCHALL "CCDLINK_DEF_EXPORT [A-Za-z0-9_]+" entries "${text}")
list(LENGTH entries count)
if(NOT count EQUAL 40)
  message(FATAL_ERROR "expected 40 driver functions, found ${count}")
endif()
set(def "EXPORTS\n")
foreach(entry ${entries})
  string(REPLACE "CCDLINK_DEF_EXPORT " "" name "${entry}")
  string(APPEND def "  ${name}\n")
endforeach()
file(WRITE ${OUT}.new "${def}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
