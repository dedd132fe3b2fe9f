# Shared build helpers.

# Strict warnings for our own code.
function(nv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# nv_library(NAME [STATIC|SHARED] [QT])
# A subsystem library made of every .cpp in the calling folder (not tests/).
function(nv_library name)
  cmake_parse_arguments(A "SHARED;STATIC" "" "SOURCES" ${ARGN})
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  if(NOT srcs)
    # A subsystem whose first Part is not written yet still links as a library.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "namespace { [[maybe_unused]] int nv_empty_unit = 0; }\n")
    set(srcs ${stub})
  endif()
  if(A_SHARED)
    add_library(${name} SHARED ${srcs})
  else()
    add_library(${name} STATIC ${srcs})
  endif()
  nv_warnings(${name})
endfunction()

# nv_tests(PREFIX LIBS lib...)
# One test program per tests/*_test.cpp of the calling folder. Each test case
# runs in its own process with a fresh PLAT_ROOT (see test/support).
function(nv_tests prefix)
  if(NOT NV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "LIBS;EXTRA_SOURCES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(base ${src} NAME_WE)
    set(exe ${prefix}_${base})
    add_executable(${exe} ${src} ${A_EXTRA_SOURCES})
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${exe} PRIVATE ${A_LIBS} nv_test_main GTest::gtest GTest::gmock)
    target_compile_definitions(${exe} PRIVATE
      NV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      NV_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    nv_warnings(${exe})
    gtest_discover_tests(${exe}
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
  endforeach()
endfunction()

# The agent's crash report walks the call stack along the frame pointers, the
# one walk a signal handler can make safely: the agent's code keeps them.
function(nv_frame_chain target)
  target_compile_options(${target} PRIVATE -fno-omit-frame-pointer)
endfunction()

# nv_agent_library(NAME DEPS lib...)
# An agent layer: a static library that links only the layers below it, named
# in DEPS. nv_check_layers fails the configure step when the links form a circle.
function(nv_agent_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  nv_library(${name} STATIC)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  nv_frame_chain(${name})
  set_property(GLOBAL APPEND PROPERTY NV_LAYERED_TARGETS ${name})
endfunction()

# Depth-first walk over the LINK_LIBRARIES of our own targets; a target met
# again while it is still on the path closes a circle.
function(_nv_visit target path)
  get_property(done GLOBAL PROPERTY NV_LAYERS_DONE)
  if(target IN_LIST done)
    return()
  endif()
  if(target IN_LIST path)
    list(APPEND path ${target})
    list(JOIN path " -> " chain)
    message(FATAL_ERROR "Library dependencies form a circle: ${chain}")
  endif()
  list(APPEND path ${target})
  get_target_property(deps ${target} LINK_LIBRARIES)
  if(deps)
    foreach(dep IN LISTS deps)
      if(TARGET ${dep})
        get_target_property(imported ${dep} IMPORTED)
        if(NOT imported)
          _nv_visit(${dep} "${path}")
        endif()
      endif()
    endforeach()
  endif()
  set_property(GLOBAL APPEND PROPERTY NV_LAYERS_DONE ${target})
endfunction()

function(nv_check_layers)
  set_property(GLOBAL PROPERTY NV_LAYERS_DONE "")
  get_property(targets GLOBAL PROPERTY NV_LAYERED_TARGETS)
  foreach(target IN LISTS targets)
    _nv_visit(${target} "")
  endforeach()
endfunction()
