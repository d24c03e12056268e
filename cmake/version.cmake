# The program's version, from the two lines at the top of CMakeLists.txt:
# project(reclist VERSION MAJOR.MINOR.PATCH) and set(RECLIST_RELEASE ON|OFF).
#
#   marker ON, in the commit that turned it on   MAJOR.MINOR.PATCH
#   marker ON, in any later commit               MAJOR.MINOR.(PATCH+1)-dev+HASH
#   marker OFF                                   MAJOR.MINOR.PATCH-dev+HASH
#
# HASH is the commit's, in 12 hex digits; changes not committed add -dirty.
# A source tree that is not the top of a git work tree (an export, a tarball)
# gives MAJOR.MINOR.PATCH with the marker on, MAJOR.MINOR.PATCH-dev+unknown
# with it off. Tags play no part, so a clone without them builds the same
# version.
#
# Included after project(), it sets RECLIST_VERSION for the build. Run as a
# script, it reads the two lines from DIR/CMakeLists.txt and prints the
# version:
#   cmake -DRECLIST_SOURCE_DIR=DIR -P cmake/version.cmake

# The git work tree's top, when source_dir is one; empty otherwise.
function(reclist_git_top source_dir top_var)
  set(${top_var} "" PARENT_SCOPE)
  find_program(RECLIST_GIT git)
  if(NOT RECLIST_GIT)
    return()
  endif()
  execute_process(
    COMMAND ${RECLIST_GIT} rev-parse --show-toplevel
    WORKING_DIRECTORY ${source_dir}
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    return()
  endif()
  # A folder inside another project's work tree (an export into build/, say)
  # is not that project's commit.
  file(REAL_PATH ${source_dir} real_source)
  file(REAL_PATH ${top} real_top)
  if(real_source STREQUAL real_top)
    set(${top_var} ${real_top} PARENT_SCOPE)
  endif()
endfunction()

function(reclist_version source_dir number release version_var)
  if(NOT number MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "version ${number}: project(VERSION) must be MAJOR.MINOR.PATCH")
  endif()
  set(major ${CMAKE_MATCH_1})
  set(minor ${CMAKE_MATCH_2})
  set(patch ${CMAKE_MATCH_3})

  reclist_git_top(${source_dir} top)
  if(NOT top)
    if(release)
      set(${version_var} ${number} PARENT_SCOPE)
    else()
      set(${version_var} ${number}-dev+unknown PARENT_SCOPE)
    endif()
    return()
  endif()

  execute_process(
    COMMAND ${RECLIST_GIT} rev-parse HEAD
    WORKING_DIRECTORY ${top}
    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    # A repository without a commit yet.
    set(${version_var} ${number}-dev+unknown PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING ${head} 0 12 hash)
  execute_process(
    COMMAND ${RECLIST_GIT} status --porcelain --untracked-files=no
    WORKING_DIRECTORY ${top}
    OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(dirty "")
  if(changes)
    set(dirty -dirty)
  endif()

  if(release)
    # The release is the commit that turned the marker on: the last commit
    # that changed how often the marker line, switched on, stands in the
    # file.
    string(CONCAT marker_on "set(RECLIST_RELEASE " "ON)")
    execute_process(
      COMMAND ${RECLIST_GIT} log -1 --format=%H -S${marker_on} -- CMakeLists.txt
      WORKING_DIRECTORY ${top}
      OUTPUT_VARIABLE marked OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(marked STREQUAL head)
      set(${version_var} ${number}${dirty} PARENT_SCOPE)
    else()
      # After the release, before the version was moved on.
      math(EXPR next_patch "${patch} + 1")
      set(${version_var} ${major}.${minor}.${next_patch}-dev+${hash}${dirty} PARENT_SCOPE)
    endif()
  else()
    set(${version_var} ${number}-dev+${hash}${dirty} PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  file(STRINGS ${RECLIST_SOURCE_DIR}/CMakeLists.txt project_line
       REGEX "^project\\(reclist VERSION [0-9.]+ ")
  file(STRINGS ${RECLIST_SOURCE_DIR}/CMakeLists.txt release_line
       REGEX "^set\\(RECLIST_RELEASE (ON|OFF)\\)$")
  list(LENGTH project_line project_lines)
  list(LENGTH release_line release_lines)
  if(NOT project_lines EQUAL 1 OR NOT release_lines EQUAL 1)
    message(FATAL_ERROR "CMakeLists.txt: want one project(reclist VERSION ...) line "
                        "and one set(RECLIST_RELEASE ON|OFF) line")
  endif()
  string(REGEX REPLACE "^project\\(reclist VERSION ([0-9.]+) .*" "\\1" number "${project_line}")
  string(REGEX REPLACE "^set\\(RECLIST_RELEASE (ON|OFF)\\)$" "\\1" release "${release_line}")
  reclist_version(${RECLIST_SOURCE_DIR} ${number} ${release} version)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${version})
else()
  reclist_version(${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} "${RECLIST_RELEASE}" RECLIST_VERSION)
  # Configure again when HEAD moves (commits, checkouts), so that a build
  # carries the commit it is built from.
  reclist_git_top(${PROJECT_SOURCE_DIR} top)
  if(top)
    execute_process(
      COMMAND ${RECLIST_GIT} rev-parse --path-format=absolute --git-path logs/HEAD
      WORKING_DIRECTORY ${top}
      OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(head_log AND EXISTS ${head_log})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_log})
    endif()
  endif()
endif()
