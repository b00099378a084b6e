# The C interface's tests, included by tests/CMakeLists.txt:
# - capi_test: its functions from a program that sees ccdlink_c.h and the C library alone;
# - c_interface_exports: the library's export list and the libraries it needs, and the README's
#   list of the functions;
# - the examples (examples/c, examples/ctypes, examples/csharp) against ccdlink-server with the
#   simulated camera, compared with the C++ client (tests/capi/examples_test.sh); in a Windows
#   build the C example under Wine, and a program linked as MSVC links (clang and lld-link,
#   against ccdlink_c.lib) run under Wine;
# - the installed C interface: pkg-config ccdlink_c builds the C example, which then runs.
if(NOT TARGET ccdlink_c)
  return()
endif()
set(capi_tests ${CMAKE_CURRENT_LIST_DIR})

add_executable(capi_test ${capi_tests}/capi_test.cpp)
target_link_libraries(capi_test PRIVATE ccdlink_c GTest::gtest_main Threads::Threads)
target_compile_definitions(capi_test PRIVATE CCDLINK_SIMCAM_PATH="$<TARGET_FILE:ccdlink_simcam>"
  CCDLINK_PROJECT_VERSION="${PROJECT_VERSION}")
add_dependencies(capi_test ccdlink_simcam)
if(WIN32)
  ccdlink_windows_test(capi_test)
else()
  gtest_discover_tests(capi_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()

# The C example, compiled as C99 with the project's warnings.
add_executable(example_c ${PROJECT_SOURCE_DIR}/examples/c/acquire.c)
set_target_properties(example_c PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(example_c PRIVATE ccdlink_c)

if(WIN32)
  set(capi_tool ${CMAKE_OBJDUMP})
else()
  set(capi_tool ${CMAKE_NM})
endif()
add_test(NAME c_interface_exports
  COMMAND ${Python3_EXECUTABLE} ${capi_tests}/exports_test.py --library $<TARGET_FILE:ccdlink_c> --tool ${capi_tool}
          --headers ${PROJECT_SOURCE_DIR}/include/ccdlink/ccdlink_c.h ${CCDLINK_GENERATED_DIR}/include/ccdlink/ccdlink_c_methods.h
          --commands ${PROJECT_SOURCE_DIR}/src/commands/Commands.toml --readme ${PROJECT_SOURCE_DIR}/README.md)
set_tests_properties(c_interface_exports PROPERTIES TIMEOUT 60)

if(NOT TARGET ccdlink-server OR NOT TARGET ccdlink_client)
  return()
endif()
set(capi_pair $<TARGET_FILE:ccdlink-server> $<TARGET_FILE:ccdlink_client>)

if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME c_example COMMAND ${capi_tests}/examples_test.sh ${capi_pair} $<TARGET_FILE:example_c>)
  set_tests_properties(c_example PROPERTIES TIMEOUT 300)
  # Python and Mono load the library into an interpreter built without the sanitizers.
  if(NOT CCDLINK_SANITIZE)
    add_test(NAME python_ctypes_example
      COMMAND ${capi_tests}/examples_test.sh ${capi_pair} ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/examples/ctypes/acquire.py)
    set_tests_properties(python_ctypes_example PROPERTIES TIMEOUT 300
      ENVIRONMENT "CCDLINK_C_LIBRARY=$<TARGET_FILE:ccdlink_c>")
    find_program(CCDLINK_MCS mcs)
    find_program(CCDLINK_MONO mono)
    if(CCDLINK_MCS AND CCDLINK_MONO)
      set(csharp_exe ${CMAKE_CURRENT_BINARY_DIR}/Acquire.exe)
      add_custom_command(OUTPUT ${csharp_exe}
        COMMAND ${CCDLINK_MCS} -nologo -warnaserror -out:${csharp_exe} ${PROJECT_SOURCE_DIR}/examples/csharp/Acquire.cs
        DEPENDS ${PROJECT_SOURCE_DIR}/examples/csharp/Acquire.cs
        COMMENT "Building the C# example with mcs"
        VERBATIM)
      add_custom_target(example_csharp ALL DEPENDS ${csharp_exe})
      add_test(NAME csharp_example COMMAND ${capi_tests}/examples_test.sh ${capi_pair} ${CCDLINK_MONO} ${csharp_exe})
      # P/Invoke's "ccdlink_c" is found as libccdlink_c.so where the system looks.
      set_tests_properties(csharp_example PROPERTIES TIMEOUT 300
        ENVIRONMENT "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:ccdlink_c>")
    else()
      message(WARNING "The C# example is not built: mcs and mono (Debian's mono-mcs, mono-runtime) are missing")
    endif()
  endif()

  # The installed C interface alone (its component): headers, library and ccdlink_c.pc, with
  # which the C example is built and run.
  add_test(NAME c_interface_installed
    COMMAND ${capi_tests}/installed_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${CMAKE_C_COMPILER}
            "$<$<BOOL:${CCDLINK_SANITIZE}>:-fsanitize=address,undefined>" ${capi_pair})
  set_tests_properties(c_interface_installed PROPERTIES TIMEOUT 300)
elseif(CCDLINK_WINE)
  add_test(NAME c_example_wine
    COMMAND ${capi_tests}/examples_test.sh --wine ${CCDLINK_WINE} ${capi_pair} ${CCDLINK_WINE} $<TARGET_FILE:example_c>)
  set_tests_properties(c_example_wine PROPERTIES TIMEOUT 300)
  # A program as MSVC builds one: compiled by clang for the MSVC target, linked by lld-link
  # against ccdlink_c.lib alone, without any runtime library.
  find_program(CCDLINK_CLANG clang)
  find_program(CCDLINK_LLD_LINK lld-link)
  if(CCDLINK_CLANG AND CCDLINK_LLD_LINK)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(msvc_target i686-pc-windows-msvc)
    else()
      set(msvc_target x86_64-pc-windows-msvc)
    endif()
    add_test(NAME msvc_import_library
      COMMAND ${capi_tests}/msvc_test.sh ${CCDLINK_CLANG} ${CCDLINK_LLD_LINK} ${msvc_target} ${CCDLINK_C_MSVC_LIB}
              $<TARGET_FILE_DIR:ccdlink_c> ${CCDLINK_WINE} ${PROJECT_VERSION}
              ${PROJECT_SOURCE_DIR}/include ${CCDLINK_GENERATED_DIR}/include ${capi_tests}/msvc_program.c)
    set_tests_properties(msvc_import_library PROPERTIES TIMEOUT 300)
  else()
    message(WARNING "The MSVC import library is not tested: clang and lld-link (Debian's clang, lld) are missing")
  endif()
endif()
