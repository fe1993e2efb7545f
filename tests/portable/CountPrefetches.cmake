# Counts prefetch instructions in the disassembly of each object of a prefetching source and fails
# when one holds fewer than its loops ask for. OBJECTS: object paths separated by "|".
string(REPLACE "|" ";" objects "${OBJECTS}")
set(minimum_SphereQuery 1)          # the leaf's positions
set(minimum_VisibilityTraversal 1)  # the leaf's positions
set(minimum_RecordLoops 2)          # the first and last byte of each record of a block
set(checked 0)
set(failures "")
foreach(object IN LISTS objects)
  get_filename_component(name "${object}" NAME)
  string(REGEX REPLACE "\\.cpp\\.o(bj)?$" "" source "${name}")
  if(NOT DEFINED minimum_${source})
    continue()
  endif()
  set(minimum ${minimum_${source}})
  # Without optimisation a prefetch helper stays one out-of-line function, however often a loop
  # calls it: the build's own objects then hold one instruction per helper.
  if(UNOPTIMISED AND NOT object MATCHES "prefetch_probe_")
    set(minimum 1)
  endif()
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn "${object}" OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${object}")
  endif()
  string(REGEX MATCHALL "\tprefetch[a-z0-9]*" found "${listing}")
  list(LENGTH found count)
  message(STATUS "${object}: ${count} prefetch instructions")
  if(count LESS minimum)
    list(APPEND failures "${object} holds ${count} prefetch instructions, fewer than ${minimum}")
  endif()
  math(EXPR checked "${checked} + 1")
endforeach()
if(checked LESS 15)
  message(FATAL_ERROR "only ${checked} of the 15 objects of prefetching sources were found")
endif()
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
