# Locales for the tests and the benchmarks that read real locale settings,
# made without root into RECLIST_LOCPATH (for LOCPATH). Wine takes the
# Windows user locale and its file name encoding from them too.
# ta_IN: a time format that starts with the day-half marker, and markers
# that are not ASCII. fi_FI and zh_TW: time separators other than ':', one
# of them several bytes long. el_GR: day-half markers in Greek letters,
# which match in either case.
set(RECLIST_LOCPATH ${PROJECT_BINARY_DIR}/locale)
set(made)
foreach(name de_DE en_US ta_IN fi_FI zh_TW el_GR)
  set(dir ${RECLIST_LOCPATH}/${name}.UTF-8)
  add_custom_command(
    OUTPUT ${dir}/LC_TIME
    COMMAND ${CMAKE_COMMAND} -E make_directory ${RECLIST_LOCPATH}
    # localedef warns, and exits non-zero, about harmless details of the
    # sources. Its path has a slash, so nothing goes into the system's
    # locale archive.
    COMMAND sh -c "localedef -i ${name} -f UTF-8 '${dir}' || test -f '${dir}/LC_TIME'"
    VERBATIM)
  list(APPEND made ${dir}/LC_TIME)
endforeach()
add_custom_target(reclist_locales ALL DEPENDS ${made})
