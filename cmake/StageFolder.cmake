# Run by the stage target (cmake -P): fills the program folder. Files are
# copied only when they changed, so a rebuild keeps the stage's time stamps.
file(MAKE_DIRECTORY ${STAGE_DIR}/rules/bayes)
file(CREATE_LINK ${SA_PROGRAM} ${STAGE_DIR}/spamassassin SYMBOLIC)
file(CREATE_LINK ${SA_LEARN} ${STAGE_DIR}/sa-learn SYMBOLIC)
if(EXISTS ${SA_LICENSE})
  file(COPY_FILE ${SA_LICENSE} ${STAGE_DIR}/spamassassin.license ONLY_IF_DIFFERENT)
endif()

file(GLOB rule_files LIST_DIRECTORIES false ${SA_RULES}/* ${SA_SITE}/*.pre)
foreach(f ${rule_files})
  get_filename_component(name ${f} NAME)
  # The distribution's local.cf is a template of comments; ours takes its place.
  if(name STREQUAL "local.cf")
    continue()
  endif()
  file(COPY_FILE ${f} ${STAGE_DIR}/rules/${name} ONLY_IF_DIFFERENT)
endforeach()
file(COPY_FILE ${LOCAL_CF} ${STAGE_DIR}/rules/local.cf ONLY_IF_DIFFERENT)
file(TOUCH ${STAMP})
