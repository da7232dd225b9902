# Run by CPack once the release files are installed for packaging: makes the
# zip with cmake/release_zip.py, its entries dated at SOURCE_DATE_EPOCH when
# the environment sets it, else at the time of the commit the sources are
# from, so that two clones of one commit give the same zip.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C "${CPACK_RUTINAS_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "The release archive takes its entries' time from the commit, and git cannot "
                        "tell it for ${CPACK_RUTINAS_SOURCE_DIR}: set SOURCE_DATE_EPOCH to the release's time.")
  endif()
endif()
set(archive "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip")
execute_process(COMMAND "${CPACK_RUTINAS_PYTHON}" "${CPACK_RUTINAS_SOURCE_DIR}/cmake/release_zip.py"
                        "${CPACK_TEMPORARY_DIRECTORY}" "${archive}" "${epoch}"
                COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_EXTERNAL_BUILT_PACKAGES "${archive}")
