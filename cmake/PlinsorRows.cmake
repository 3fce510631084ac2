# plinsor_rows(SET TABLE...): a ctest case SET_NAME for every case of the
# tables that tests/runner.sh reads: each NAME of a line `row NAME ...` or
# `row NAME/LABEL ...` (the rows of a case stand together or apart), in a
# lane of the end-to-end tests. A row whose name is made when the table is
# read ("$link/...") is no case here: its case is named to the call in
# EXTRA. CMake reads the tables again when one changes.
function(plinsor_rows set)
  cmake_parse_arguments(PARSE_ARGV 1 rows "" "" "TABLES;EXTRA")
  set(names)
  foreach(table IN LISTS rows_TABLES)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
    # The names alone, never whole lines: a settings text holds ';' and '['.
    file(READ ${table} text)
    string(REGEX MATCHALL "\n *row +\"?[a-z][a-z0-9_]*" found "\n${text}")
    foreach(row IN LISTS found)
      string(REGEX REPLACE "^\n *row +\"?" "" name "${row}")
      list(APPEND names ${name})
    endforeach()
  endforeach()
  list(APPEND names ${rows_EXTRA})
  list(REMOVE_DUPLICATES names)
  foreach(name IN LISTS names)
    add_test(NAME ${set}_${name} COMMAND bash ${PROJECT_SOURCE_DIR}/tests/runner.sh ${CMAKE_BINARY_DIR} ${set}_${name})
    set_tests_properties(${set}_${name} PROPERTIES TIMEOUT 300 RESOURCE_GROUPS lanes:1)
  endforeach()
endfunction()
