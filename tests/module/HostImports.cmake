cmake_minimum_required(VERSION 3.25)
# The plug-in's imports from the host's libraries: of the list, only the operations every host's
# list has, and nothing of the extension table (the plug-in looks that up at run time, so that a
# host without it still loads the module). Run with -DNM=... -DPLUGIN=...
execute_process(COMMAND ${NM} -D -C --undefined-only ${PLUGIN} OUTPUT_VARIABLE imports RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${PLUGIN}")
endif()
string(REPLACE "\n" ";" lines "${imports}")
set(allowed "Vel_List()" "Vel_List(Vel_List const&)" "~Vel_List()" "operator=(Vel_List const&)" "AddItem(void*)"
    "GetItemCount() const" "GetItem(int) const" "SetItem(void*, int)" "RemoveItem(int)" "ReleaseItems()"
    "ClearItems()")
set(listImports 0)
foreach(line IN LISTS lines)
  if(line MATCHES "VelGetHostExtensions|GetCurrentTagSize|CopyTagDataPiece")
    message(FATAL_ERROR "the plug-in imports an operation our hosts add: ${line}")
  endif()
  if(line MATCHES "Vel_List::(.*)$")
    set(operation "${CMAKE_MATCH_1}")
    if(NOT operation IN_LIST allowed)
      message(FATAL_ERROR "the plug-in imports a list operation no host need have: ${line}")
    endif()
    math(EXPR listImports "${listImports} + 1")
  endif()
endforeach()
# The list's count and entries are read through the host, not from a layout compiled in.
foreach(needed "Vel_List::GetItemCount() const" "Vel_List::GetItem(int) const")
  string(FIND "${imports}" "${needed}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the plug-in does not import ${needed}")
  endif()
endforeach()
message(STATUS "${listImports} list imports, all of the host contract")
