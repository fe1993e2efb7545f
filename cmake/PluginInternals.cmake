# The benchmarks and fuzz targets that reach the plug-in's internals, beyond its public headers:
# they link verdure_plugin_internals, and Hygiene.OnlyNamedTargetsIncludePluginInternals lets
# exactly their sources (bench/<name>.cpp, and the fuzz files listed) include plug-in folders.
#   bench_spatial, bench_firstbuild: the KD-tree's nodes and memory, beside a peer tree.
#   bench_items: the item pool's blocks after erasing.
#   bench_render: the draw pass driven through the generator's test access.
#   bench_persist, bench_scene: the plug-in's channel type registered in-process (its module
#     exports), so that loads and saves are timed without the module loader in between.
#   fuzz/FuzzScene.h (fuzz_project_file, fuzz_generator_chunks, fuzz_raycast, make_fuzz_seeds):
#     the same in-process registration, so the fuzzer's coverage reaches the plug-in's readers.
set(VERDURE_INTERNAL_BENCHMARKS bench_spatial bench_firstbuild bench_items bench_render bench_persist bench_scene)
set(VERDURE_INTERNAL_FUZZ_SOURCES fuzz/FuzzScene.h)
