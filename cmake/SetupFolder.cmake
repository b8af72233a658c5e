# Run by the setup_folder target (cmake -P): makes the setup folder SETUP_DIR,
# from which the installer installs Quillon, out of the parts INPUTS names: the
# program folder's files from the distribution and the source
# (ProgramFolder.cmake), the programs the build made, the installer and its
# registration helper, the distributor's files, and the deliverables that exist
# in this build (plug-ins, uninstaller) under their installed names. The folder
# is made afresh, so nothing stale stays. STAMP, when given, is touched, and
# so is the folder's setup program, which the build knows the folder by.
include(${INPUTS})
include(${CMAKE_CURRENT_LIST_DIR}/ProgramFolder.cmake)
file(REMOVE_RECURSE ${SETUP_DIR})
file(MAKE_DIRECTORY ${SETUP_DIR})
quillon_fill_program_folder(${SETUP_DIR} ${SA_PROGRAM} ${SA_LEARN} ${SA_RULES} ${SA_SITE}
                            ${SA_LICENSE} ${LOCAL_CF} ${HELP_DIR})
foreach(f ${COPY_FILES})
  file(COPY ${f} DESTINATION ${SETUP_DIR})
endforeach()
# NAME=PATH pairs: files that get another name in the setup folder.
foreach(pair ${RENAMED_FILES})
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${pair}" ${from} -1 path)
  # It may replace a link made above: never write through it.
  file(REMOVE ${SETUP_DIR}/${name})
  file(COPY_FILE ${path} ${SETUP_DIR}/${name})
  file(CHMOD ${SETUP_DIR}/${name} FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
if(STAMP)
  file(TOUCH_NOCREATE ${SETUP_DIR}/setup)
  file(TOUCH ${STAMP})
endif()
