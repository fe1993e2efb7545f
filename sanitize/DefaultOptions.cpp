// ThreadSanitizer's options for every program of the ThreadSanitizer build. ThreadSanitizer reads
// them as it starts, before any library of ours is initialised, and finds them only in the program
// itself; TSAN_OPTIONS is read after them and may override each.
//
// The suppressions name the task library's bookkeeping by the stack of its access, so that stack
// must still be known when a report is made: the longest history keeps it for a long build.

extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
    return "suppressions=" VERDURE_TSAN_SUPPRESSIONS " history_size=7";
}
