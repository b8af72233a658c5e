# Included by the stage and the setup folder scripts (cmake -P): the files of a
# program folder that come from the distribution and the source, the same in
# both. Files are copied only when they changed, so a rebuild keeps the stage's
# time stamps.
#   quillon_fill_program_folder(DIR SA_PROGRAM SA_LEARN SA_RULES SA_SITE SA_LICENSE LOCAL_CF HELP_DIR)
# SA_PROGRAM and SA_LEARN become links named spamassassin and sa-learn; the rules
# folder gets the distribution's rule and plug-in files and our local.cf, and an
# empty bayes folder for the learning database; help/ gets the help pages.
function(quillon_fill_program_folder dir sa_program sa_learn sa_rules sa_site sa_license local_cf
         help_dir)
  file(MAKE_DIRECTORY ${dir}/rules/bayes)
  file(CREATE_LINK ${sa_program} ${dir}/spamassassin SYMBOLIC)
  file(CREATE_LINK ${sa_learn} ${dir}/sa-learn SYMBOLIC)
  if(EXISTS ${sa_license})
    file(COPY_FILE ${sa_license} ${dir}/spamassassin.license ONLY_IF_DIFFERENT)
  endif()
  file(GLOB rule_files LIST_DIRECTORIES false ${sa_rules}/* ${sa_site}/*.pre)
  foreach(f ${rule_files})
    get_filename_component(name ${f} NAME)
    # The distribution's local.cf is a template of comments; ours takes its place.
    if(name STREQUAL "local.cf")
      continue()
    endif()
    file(COPY_FILE ${f} ${dir}/rules/${name} ONLY_IF_DIFFERENT)
  endforeach()
  file(COPY_FILE ${local_cf} ${dir}/rules/local.cf ONLY_IF_DIFFERENT)
  file(MAKE_DIRECTORY ${dir}/help)
  file(GLOB help_pages LIST_DIRECTORIES false ${help_dir}/*.html ${help_dir}/*.css)
  foreach(f ${help_pages})
    get_filename_component(name ${f} NAME)
    file(COPY_FILE ${f} ${dir}/help/${name} ONLY_IF_DIFFERENT)
  endforeach()
endfunction()
