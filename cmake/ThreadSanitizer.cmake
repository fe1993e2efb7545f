# Everything built with ThreadSanitizer. The task library (oneTBB) and the GL driver come from the
# system uninstrumented; sanitize/ makes the task library's synchronisation visible, and
# sanitize/tsan.supp says what is left out of the reports and why.
add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
add_link_options(-fsanitize=thread)
# The task library's headers then report its hand-overs (a task's end to the thread that waits for
# it, a loop's halves joined) to the tool in sanitize/, as its own library code does.
add_compile_definitions(TBB_USE_PROFILING_TOOLS=2)
# GCC 12 inlines std::vector::insert of a byte range through the instrumented memmove and then
# takes the copy for one into a zero-length buffer (-Wstringop-overflow on the standard headers);
# the plain build keeps the warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-stringop-overflow)
endif()
find_package(TBB REQUIRED)
add_subdirectory(${PROJECT_SOURCE_DIR}/sanitize ${PROJECT_BINARY_DIR}/sanitize)
# Every target from here on links the run-time help, ahead of the task library's allocator.
link_libraries($<BUILD_INTERFACE:verdure_tsan_runtime> $<BUILD_INTERFACE:verdure_tsan_options>)
