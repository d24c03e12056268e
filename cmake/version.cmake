# The program's version, from git describe: on a commit tagged
# vMAJOR.MINOR.PATCH[-PRE] it is MAJOR.MINOR.PATCH[-PRE]; later commits add
# git describe's -N-gHASH, changes not committed -dirty. A tree with no such
# tag says 0.0.0-dev+HASH, one without git 0.0.0-dev+unknown.
#
# Included, it sets RECLIST_VERSION and RECLIST_VERSION_NUMBER (the numeric
# part, MAJOR.MINOR.PATCH, for project() and the Windows version resource).
# Run as a script, it prints both, one a line:
#   cmake -DRECLIST_SOURCE_DIR=DIR -P cmake/version.cmake

function(reclist_version source_dir version_var number_var)
  set(version 0.0.0-dev+unknown)
  find_program(RECLIST_GIT git)
  if(RECLIST_GIT)
    execute_process(
      COMMAND ${RECLIST_GIT} describe --tags --match "v[0-9]*" --always --dirty
      WORKING_DIRECTORY ${source_dir}
      OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed)
      if(described MATCHES "^v([0-9].*)")
        set(version ${CMAKE_MATCH_1})
      else()
        # No tag: --always gave the abbreviated commit, with -dirty maybe.
        set(version 0.0.0-dev+${described})
      endif()
    endif()
  endif()
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)([-+].*)?$")
    message(FATAL_ERROR "version ${version}: tag releases as vMAJOR.MINOR.PATCH[-PRE]")
  endif()
  set(${version_var} ${version} PARENT_SCOPE)
  set(${number_var} ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  reclist_version(${RECLIST_SOURCE_DIR} version number)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${version})
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${number})
else()
  reclist_version(${CMAKE_CURRENT_SOURCE_DIR} RECLIST_VERSION RECLIST_VERSION_NUMBER)
  # Configure again when HEAD moves (commits, checkouts), so that a build
  # carries the commit it is built from.
  if(RECLIST_GIT)
    execute_process(
      COMMAND ${RECLIST_GIT} rev-parse --path-format=absolute --git-path logs/HEAD
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(head_log AND EXISTS ${head_log})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_log})
    endif()
  endif()
endif()
