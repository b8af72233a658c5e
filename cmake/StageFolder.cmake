# Run by the stage target (cmake -P): fills the program folder.
include(${CMAKE_CURRENT_LIST_DIR}/ProgramFolder.cmake)
quillon_fill_program_folder(${STAGE_DIR} ${SA_PROGRAM} ${SA_LEARN} ${SA_RULES} ${SA_SITE}
                            ${SA_LICENSE} ${LOCAL_CF} ${HELP_DIR})
file(TOUCH ${STAMP})
