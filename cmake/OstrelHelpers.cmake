# ostrel_add_subdirs(DIR): adds DIR when it has a CMakeLists.txt, else every
# direct subfolder of DIR that has one (in name order). Lets each area own
# its build file without editing a shared one.
function(ostrel_add_subdirs dir)
  set(abs "${CMAKE_SOURCE_DIR}/${dir}")
  if(EXISTS "${abs}/CMakeLists.txt")
    add_subdirectory("${abs}" "${CMAKE_BINARY_DIR}/${dir}")
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true "${abs}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${child}")
      add_subdirectory("${child}" "${CMAKE_BINARY_DIR}/${rel}")
    endif()
  endforeach()
endfunction()
