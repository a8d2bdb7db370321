# The CPython extension module, built on the limited API (stable ABI 3.10+)
# so that one abi3 wheel serves every interpreter from 3.10 on.
find_package(Python 3.10 REQUIRED COMPONENTS Interpreter Development.SABIModule)

option(RR_PY_TESTING "Also build the _ririru_revoroze_testing hook module" OFF)

set(RR_PY_SRC ${CMAKE_CURRENT_SOURCE_DIR}/src)
file(GLOB RR_PY_SOURCES CONFIGURE_DEPENDS ${RR_PY_SRC}/*.cpp)
list(REMOVE_ITEM RR_PY_SOURCES ${RR_PY_SRC}/module.cpp ${RR_PY_SRC}/testing_module.cpp)

# Everything but the entry points, shared by the module and the hook module.
add_library(rr_pymod OBJECT ${RR_PY_SOURCES})
target_compile_definitions(rr_pymod PRIVATE Py_LIMITED_API=0x030A0000)
target_include_directories(rr_pymod PUBLIC ${RR_PY_SRC} ${Python_INCLUDE_DIRS})
# The venue factory builds every live client over the concrete transports.
target_link_libraries(rr_pymod PUBLIC exchange_core rr_transports)
set_target_properties(rr_pymod PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# Only the init function leaves the shared object.
function(rr_python_extension name entry)
  Python_add_library(${name} MODULE USE_SABI 3.10 WITH_SOABI ${entry} $<TARGET_OBJECTS:rr_pymod>)
  target_link_libraries(${name} PRIVATE rr_pymod exchange_core rr_transports)
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  file(WRITE ${script} "{ global: PyInit_${name}; local: *; };\n")
  target_link_options(${name} PRIVATE -Wl,--version-script=${script} -Wl,--exclude-libs,ALL)
  install(TARGETS ${name} LIBRARY DESTINATION .)
endfunction()

rr_python_extension(_ririru_revoroze ${RR_PY_SRC}/module.cpp)
if(RR_PY_TESTING)
  rr_python_extension(_ririru_revoroze_testing ${RR_PY_SRC}/testing_module.cpp)
endif()
