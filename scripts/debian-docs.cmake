# Writes the package's documentation files that Debian requires, from the
# files at the root of the source tree:
#   copyright: LICENSE in the machine-readable copyright format;
#   changelog: CHANGELOG.md as a Debian changelog, compressed with gzip -9n.
#   cmake -DSOURCE=<source dir> -DGZIP=<gzip> -DNAME=<package> -DMAINTAINER=<"Name <mail>">
#         -DREVISION=<Debian revision of each release>
#         -DCOPYRIGHT=<output> -DCHANGELOG=<output .gz> -P debian-docs.cmake

# copyright
file(STRINGS ${SOURCE}/LICENSE license_lines)
set(holder "")
set(body "")
foreach(line IN LISTS license_lines)
  if(holder STREQUAL "" AND line MATCHES "^Copyright \\(c\\) (.+)$")
    set(holder "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^MIT License$")
    # the title names the license; the copyright file gives it as Expat
  elseif(line STREQUAL "")
    string(APPEND body " .\n")
  else()
    string(APPEND body " ${line}\n")
  endif()
endforeach()
if(holder STREQUAL "")
  message(FATAL_ERROR "${SOURCE}/LICENSE names no copyright holder")
endif()
string(REGEX REPLACE "^ \\.\n" "" body "${body}")
string(REGEX REPLACE "( \\.\n)+$" "" body "${body}")
file(WRITE ${COPYRIGHT}.tmp
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${NAME}\n"
     "\n"
     "Files: *\n"
     "Copyright: ${holder}\n"
     "License: Expat\n"
     "${body}")
file(RENAME ${COPYRIGHT}.tmp ${COPYRIGHT})

# changelog
function(day_of_week year month day out)  # RFC 2822 weekday name
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR n "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(names Sun Mon Tue Wed Thu Fri Sat)
  list(GET names ${n} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# One change as a changelog item, wrapped to lines of at most 78 characters.
function(append_item item out)
  string(REPLACE "`" "" item "${item}")
  string(REGEX REPLACE " +" ";" words "${item}")
  set(result "")
  set(line "  *")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" width)
    if(width GREATER 78 AND NOT line MATCHES "^ +\\*?$")
      string(APPEND result "${line}\n")
      set(line "   ")
    endif()
    string(APPEND line " ${word}")
  endforeach()
  string(APPEND result "${line}\n")
  set(${out} "${${out}}${result}" PARENT_SCOPE)
endfunction()

# Semicolons would split CMake lists: they travel as a marker until written.
file(READ ${SOURCE}/CHANGELOG.md changelog)
string(REPLACE ";" "@SEMICOLON@" changelog "${changelog}")
string(REPLACE "\n" ";" changelog_lines "${changelog}")
set(text "")
set(open "")
set(trailer "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^## ([0-9][^ ]*) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    string(APPEND text "${trailer}")
    set(version ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_2})
    math(EXPR month "${CMAKE_MATCH_3}")
    math(EXPR day "${CMAKE_MATCH_4}")
    day_of_week(${year} ${month} ${day} weekday)
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    math(EXPR index "${month} - 1")
    list(GET months ${index} month_name)
    string(APPEND text "${NAME} (${version}-${REVISION}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${MAINTAINER}  ${weekday}, ${CMAKE_MATCH_4} ${month_name} ${year} 00:00:00 +0000\n")
    set(open "yes")
  elseif(open AND line MATCHES "^- (.+)$")
    append_item("${CMAKE_MATCH_1}" text)
  elseif(line MATCHES "^## ")
    message(FATAL_ERROR "CHANGELOG.md: a release heading is \"## <version> - <YYYY-MM-DD>\": ${line}")
  endif()
endforeach()
if(NOT open)
  message(FATAL_ERROR "CHANGELOG.md has no release")
endif()
string(APPEND text "${trailer}")
string(REPLACE "@SEMICOLON@" ";" text "${text}")
string(REGEX REPLACE "\\.gz$" "" plain ${CHANGELOG})
file(WRITE ${plain} "${text}")
execute_process(COMMAND ${GZIP} -9nc ${plain} OUTPUT_FILE ${CHANGELOG}.tmp RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${CHANGELOG}.tmp)
  message(FATAL_ERROR "gzip of ${plain} failed: ${result}")
endif()
file(RENAME ${CHANGELOG}.tmp ${CHANGELOG})
