# Runs the page's font copier when it and the npm packages are present; a
# checkout without them builds a page without its web fonts.
#   cmake -DSOURCE_DIR=... -P copy_fonts.cmake
if(EXISTS ${SOURCE_DIR}/scripts/copy-fonts AND EXISTS ${SOURCE_DIR}/node_modules)
  execute_process(COMMAND ${SOURCE_DIR}/scripts/copy-fonts WORKING_DIRECTORY ${SOURCE_DIR}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "scripts/copy-fonts failed (${status})")
  endif()
endif()
