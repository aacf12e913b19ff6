# Read by cpack before it packs. A package's file times come from
# SOURCE_DATE_EPOCH; where it is not set, from the time of the commit that
# the sources are (or, outside git, the start of 2026), so that two packings
# of the same commit give the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_ORVELUNE_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch 1767225600)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
