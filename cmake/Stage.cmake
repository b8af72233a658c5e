# The runnable program folder of the build (build/stage/): links to our
# scoring program (quillon-score, the daemon's client that falls back to the
# distribution's script) and the distribution's learning tool, their licence text, and the
# rules folder seeded from the distribution's rule and plug-in files plus our
# local configuration. quillon runs from it, and so do the tests and tools that
# run the scoring program (QUILLON_PROGRAM_DIR names it to the programs); the
# setup folder is made of the same parts, never of this folder, which a run
# writes to (the learning database, rules updates).
# Visible to every folder, so program targets can be put in the stage too.
set(QUILLON_STAGE_DIR ${CMAKE_BINARY_DIR}/stage CACHE INTERNAL "The staged program folder")
set(QUILLON_SA_PROGRAM /usr/bin/spamassassin CACHE FILEPATH "The scoring program")
set(QUILLON_SA_LEARN /usr/bin/sa-learn CACHE FILEPATH "The learning tool")
set(QUILLON_SPAMD /usr/sbin/spamd CACHE FILEPATH "The resident scoring daemon")
set(QUILLON_SA_RULES /usr/share/spamassassin CACHE PATH "The scoring program's rule files")
set(QUILLON_SA_SITE /etc/spamassassin CACHE PATH "Folder of the scoring program's plug-in (.pre) files")
set(QUILLON_SA_LICENSE /usr/share/doc/spamassassin/copyright CACHE FILEPATH
    "The scoring program's licence text")

if(NOT EXISTS ${QUILLON_SA_PROGRAM} OR NOT IS_DIRECTORY ${QUILLON_SA_RULES})
  message(WARNING "spamassassin is not installed: the program folder is not staged")
  return()
endif()

file(GLOB _quillon_sa_inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false
     ${QUILLON_SA_RULES}/* ${QUILLON_SA_SITE}/*.pre)
# Our rules configuration and the help pages (staged as help/); the setup
# folder is made of them too.
set(QUILLON_LOCAL_CF ${CMAKE_SOURCE_DIR}/core/xqvEngine/rules/local.cf CACHE INTERNAL
    "Our rules configuration")
set(QUILLON_HELP_DIR ${CMAKE_SOURCE_DIR}/ui/xqvHelp/pages CACHE INTERNAL "The help pages")
set(_quillon_local_cf ${QUILLON_LOCAL_CF})
set(_quillon_help_dir ${QUILLON_HELP_DIR})
file(GLOB _quillon_help_pages CONFIGURE_DEPENDS ${_quillon_help_dir}/*.html ${_quillon_help_dir}/*.css)
# The stamp stays out of the stage.
set(_quillon_stamp ${CMAKE_CURRENT_BINARY_DIR}/stage.stamp)
set(QUILLON_STAGE_STAMP ${_quillon_stamp} CACHE INTERNAL "Touched whenever the stage is filled")
add_custom_command(
  OUTPUT ${_quillon_stamp}
  COMMAND ${CMAKE_COMMAND}
          -DSTAGE_DIR=${QUILLON_STAGE_DIR}
          -DSA_PROGRAM=$<TARGET_FILE:quillon-score>
          -DSA_LEARN=${QUILLON_SA_LEARN}
          -DSA_RULES=${QUILLON_SA_RULES}
          -DSA_SITE=${QUILLON_SA_SITE}
          -DSA_LICENSE=${QUILLON_SA_LICENSE}
          -DLOCAL_CF=${_quillon_local_cf}
          -DHELP_DIR=${_quillon_help_dir}
          -DSTAMP=${_quillon_stamp}
          -P ${CMAKE_SOURCE_DIR}/cmake/StageFolder.cmake
  DEPENDS ${_quillon_sa_inputs} ${_quillon_local_cf} ${_quillon_help_pages}
          ${CMAKE_SOURCE_DIR}/cmake/StageFolder.cmake ${CMAKE_SOURCE_DIR}/cmake/ProgramFolder.cmake
          quillon-score
  COMMENT "Staging the program folder in ${QUILLON_STAGE_DIR}"
  VERBATIM)
add_custom_target(stage ALL DEPENDS ${_quillon_stamp})
# Everything that links the core may run the scoring program from the stage.
add_dependencies(core stage)
