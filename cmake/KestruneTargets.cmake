# Source globbing shared by the libraries and the test tree.
# CONFIGURE_DEPENDS lets a new file join the build without touching any CMakeLists.
# Optional further arguments name folders (under the source root) whose sources are left out.
function(kestrune_glob_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  foreach(excluded ${ARGN})
    list(FILTER found EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${excluded}/")
  endforeach()
  if(NOT found)
    set(found ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
