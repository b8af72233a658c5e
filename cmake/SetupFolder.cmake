# Run by the setup_folder target (cmake -P): makes the setup folder, from which
# the installer installs Quillon: the staged program folder (its links kept as
# links), the installer and its registration helper, the distributor's files,
# and the deliverables that exist in this build (plug-ins, uninstaller) under
# their installed names. The folder is made afresh, so nothing stale stays.
file(REMOVE_RECURSE ${SETUP_DIR})
file(MAKE_DIRECTORY ${SETUP_DIR})
file(COPY ${STAGE_DIR}/ DESTINATION ${SETUP_DIR})
foreach(f ${COPY_FILES})
  file(COPY ${f} DESTINATION ${SETUP_DIR})
endforeach()
# NAME=PATH pairs: files that get another name in the setup folder.
foreach(pair ${RENAMED_FILES})
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${pair}" ${from} -1 path)
  # It may replace a link of the stage: never write through it.
  file(REMOVE ${SETUP_DIR}/${name})
  file(COPY_FILE ${path} ${SETUP_DIR}/${name})
  file(CHMOD ${SETUP_DIR}/${name} FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
file(TOUCH ${STAMP})
