#!/usr/bin/env python3
"""Writes the figures of bench/README.md from the JSON of one benchmark run.

Usage: bench/figures.py RESULTS_DIR [README]

RESULTS_DIR holds bench_<suite>.json (Google Benchmark's --benchmark_out, with repetitions and
aggregates) and run.json (how the run was made: build flags, CPUs, date), as bench/run.sh writes
them. Every block of the README between "<!-- figures: NAME -->" and "<!-- /figures -->" is
replaced by the table NAME made from those files; the text around the blocks is left alone.
A table whose benchmarks are missing from the run says so instead of showing old figures.
"""

import json
import os
import re
import sys

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


class Run:
    def __init__(self, folder):
        self.info = {}
        self.context = {}
        self.medians = {}
        info_path = os.path.join(folder, "run.json")
        if os.path.exists(info_path):
            with open(info_path) as f:
                self.info = json.load(f)
        for name in sorted(os.listdir(folder)):
            if not (name.startswith("bench_") and name.endswith(".json")):
                continue
            with open(os.path.join(folder, name)) as f:
                data = json.load(f)
            self.context.setdefault(name[: -len(".json")], data.get("context", {}))
            for b in data.get("benchmarks", []):
                median = b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median"
                single = b.get("run_type") == "iteration" and b.get("repetitions", 1) <= 1
                if median or single:
                    self.medians[Key(b["run_name"])] = b

    def seconds(self, name):
        b = self.medians.get(name)
        return None if b is None else b["real_time"] * UNIT_SECONDS[b.get("time_unit", "ns")]

    def counter(self, name, counter):
        b = self.medians.get(name)
        return None if b is None else b.get(counter)


def Key(run_name):
    # Google Benchmark appends settings such as "/iterations:8", "/min_time:2.000",
    # "/manual_time" and "/real_time" to a run's name; the figures are keyed without them.
    return re.sub(r"/(iterations|min_time|repeats|threads):[^/]*|/manual_time|/real_time", "", run_name)


def Time(seconds):
    if seconds is None:
        return "(not run)"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return "%.3g %s" % (seconds / scale, unit)
    return "%.3g ns" % (seconds / 1e-9)


def Ratio(a, b):
    if a is None or b is None or b == 0:
        return "(not run)"
    return "%.2f" % (a / b)


def Faster(*values):
    present = [v for v in values if v is not None]
    return min(present) if present else None


def Items(n):
    return {10000: "10 k", 100000: "100 k", 1000000: "1 M", 4000000: "4 M"}.get(n, str(n))


def Table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


# ---- tables ------------------------------------------------------------------------------------


def RunConditions(run):
    ctx = next(iter(run.context.values()), {})
    info = run.info
    loads = []
    for suite, c in sorted(run.context.items()):
        load = c.get("load_avg")
        if load:
            loads.append("%s %s (%s)" % (suite, "/".join("%.0f" % x for x in load), c.get("date", "?")))
    rows = [
        ("date", info.get("date", ctx.get("date", "?"))),
        ("machine", "%s, %s CPUs at %s MHz" % (ctx.get("host_name", "?"), ctx.get("num_cpus", "?"),
                                            ctx.get("mhz_per_cpu", "?"))),
        ("load average (1, 5, 15 min) as each suite started", "; ".join(loads) if loads else "?"),
        ("build", "%s, flags `%s`" % (info.get("build_type", "?"), info.get("flags", "?"))),
        ("pinned to CPUs", info.get("cpus", "?")),
        ("repetitions", "%s, medians shown" % info.get("repetitions", "?")),
    ]
    return Table(["", ""], rows)


def SpatialQuery(run):
    rows = []
    for n in (10000, 100000, 1000000, 4000000):
        for r in (50, 200):
            q = "/%d/%d" % (n, r)
            ours = run.seconds("BM_QueryOurs" + q)
            if ours is None:
                continue
            records = Faster(run.seconds("BM_QueryNanoflann%s/10" % q), run.seconds("BM_QueryNanoflann%s/32" % q))
            compact = Faster(run.seconds("BM_QueryNanoflannCompact%s/10" % q),
                             run.seconds("BM_QueryNanoflannCompact%s/32" % q))
            brute = run.seconds("BM_QueryBruteForce" + q)
            per = 256.0
            found = run.counter("BM_QueryOurs" + q, "found")
            rows.append([Items(n), r, "%.0f" % found if found else "?", Time(ours / per),
                         Time(records / per if records else None), Time(compact / per if compact else None),
                         Ratio(ours, records), Ratio(ours, compact),
                         Ratio(brute, ours) if brute else "(not run)"])
    return Table(["items", "r", "found", "ours", "nanoflann, records", "nanoflann, compact", "ours / records",
                  "ours / compact", "brute force / ours"], rows)


def SpatialCold(run):
    rows = []
    for n in (1000000, 4000000):
        q = "/%d/50" % n
        ours = run.seconds("BM_QueryOursCold" + q)
        records = run.seconds("BM_QueryNanoflannCold" + q)
        compact = run.seconds("BM_QueryNanoflannCompactCold" + q)
        rows.append([Items(n), Time(ours), Time(records), Time(compact), Ratio(ours, records), Ratio(ours, compact)])
    return Table(["items", "ours", "nanoflann, records", "nanoflann, compact", "ours / records", "ours / compact"],
                 rows)


def SpatialBuild(run):
    rows = []
    for n in (10000, 100000, 1000000):
        ours = run.seconds("BM_BuildOurs/%d" % n)
        peer = Faster(run.seconds("BM_BuildNanoflann/%d/10" % n), run.seconds("BM_BuildNanoflann/%d/32" % n))
        if ours is None and peer is None:
            continue
        rows.append([Items(n), Time(ours), Time(peer), Ratio(ours, peer)])
    return Table(["items", "build, ours (8 threads)", "build, nanoflann (faster leaf)", "ours / nanoflann"], rows)


def PaintRebuild(run):
    rows = []
    for n in (1000000, 4000000):
        pair1 = run.seconds("BM_BrushFramePair/%d/1" % n)
        pair8 = run.seconds("BM_BrushFramePair/%d/8" % n)
        rebuild1 = run.seconds("BM_Rebuild/%d/1" % n)
        rebuild8 = run.seconds("BM_Rebuild/%d/8" % n)
        rows.append([Items(n), Time(pair1), Time(pair8), Time(rebuild1), Time(rebuild8), Ratio(rebuild8, rebuild1)])
    return Table(["items", "brush frame + next frame, 1 thread", "the same, 8 threads", "rebuild, 1 thread",
                  "rebuild, 8 threads", "rebuild 8 / 1"], rows)


def RenderPass(run):
    cameras = {0: "still", 1: "walking", 2: "jumping"}
    rows = []
    for b in sorted(run.medians):
        m = re.match(r"BM_Pass/items:(\d+)/culling:(\d+)/angle:(\d)/order:(\d)/camera:(\d)$", b)
        if not m:
            continue
        items, culling, angle, order, camera = (int(x) for x in m.groups())
        args = b[len("BM_Pass"):]
        ours = run.seconds(b)
        records = run.seconds("BM_BruteForce" + args)
        compact = run.seconds("BM_BruteForceCompact" + args)
        drawing = run.seconds("BM_DrawOnly" + args)
        visible = run.counter(b, "visible")
        rows.append((items, order, camera, culling, angle,
                     [Items(items), culling, "cull angle" if angle else "sphere",
                      "strips" if order else "random", cameras[camera], "%.0f" % visible if visible else "?",
                      Time(ours), Ratio(records, ours), Ratio(compact, ours) if compact else "",
                      Time(drawing) if drawing else "", Ratio(compact, drawing) if compact and drawing else ""]))
    rows.sort(key=lambda r: r[:5])
    return Table(["items", "culling", "gathering", "order", "camera", "drawn", "pass", "record scan / pass",
                  "compact scan / pass", "drawing alone", "compact scan / drawing alone"], [r[5] for r in rows])


def PersistLoad(run):
    rows = []
    huge = "both into new memory with huge pages asked for"
    ordinary = "both into new memory of ordinary pages"
    for name, peer in (("BM_LoadVsPlainReadHuge", "load on the pinned CPUs / plain read, " + huge),
                       ("BM_LoadVsPlainReadHugeOneThread", "load on one thread / plain read, " + huge),
                       ("BM_LoadVsPlainRead", "load on the pinned CPUs / plain read, " + ordinary),
                       ("BM_LoadVsPlainReadOneThread", "load on one thread / plain read, " + ordinary)):
        mbps = run.counter(name, "MBps")
        plain = run.counter(name, "plain_MBps")
        ratio = run.counter(name, "ratio")
        rows.append([peer, "%.0f MB/s" % mbps if mbps else "(not run)", "%.0f MB/s" % plain if plain else "",
                     "%.2f" % ratio if ratio else ""])
    save = run.counter("BM_SaveVsPlainWrite", "ratio")
    rows.append(["plain write (save)", "%.0f MB/s" % run.counter("BM_SaveVsPlainWrite", "MBps") if save else
                 "(not run)", "%.0f MB/s" % run.counter("BM_SaveVsPlainWrite", "plain_MBps") if save else "",
                 "%.2f" % save if save else ""])
    return Table(["peer", "ours", "peer", "ours / peer"], rows)


def HostGl(run):
    rows = []
    for n in (400, 4000):
        off = run.seconds("BM_GLCopies/%d/0" % n)
        on = run.seconds("BM_GLCopies/%d/1" % n)
        inst = run.seconds("BM_GLInstanced/%d" % n)
        calls_off = run.counter("BM_GLCopies/%d/0" % n, "draw_calls")
        calls_on = run.counter("BM_GLCopies/%d/1" % n, "draw_calls")
        rows.append([n, Time(off), "%.0f" % calls_off if calls_off else "?", Time(on),
                     "%.0f" % calls_on if calls_on else "?", Time(inst), Ratio(on, off), Ratio(on, inst)])
    return Table(["copies", "one draw each, batching off", "GL calls", "batching on", "GL calls",
                  "DrawInstancedUP of 40", "on / off", "on / instanced"], rows)


def ExportGlb(run):
    ratio = run.counter("BM_ExportVsPlainWrite", "ratio")
    mbps = run.counter("BM_ExportVsPlainWrite", "MBps")
    plain = run.counter("BM_ExportVsPlainWrite", "plain_MBps")
    held = run.counter("BM_ExportVsPlainWrite", "peak_B_per_item")
    convert = run.counter("BM_ConvertItems", "ns_per_item")  # seconds per item, as the counter is inverted
    csv = run.seconds("BM_ExportCsv")
    csv_held = run.counter("BM_ExportCsv", "peak_B_per_item")
    rows = [
        ["export to .glb, against a plain write of its bytes", "%.0f MB/s" % mbps if mbps else "(not run)",
         "%.0f MB/s" % plain if plain else "", "%.2f" % ratio if ratio else "",
         "%.1f B" % held if held is not None else ""],
        ["converting the items alone, one thread", "%.0f ns per item" % (convert * 1e9) if convert else "(not run)", "", "",
         ""],
        ["CSV point list (16 numbers a line)", Time(csv), "", "", "%.1f B" % csv_held if csv_held is not None else ""],
    ]
    return Table(["export of 1 M items", "ours", "plain write", "ours / plain", "held per item"], rows)


def EditorFrame(run):
    rows = []
    for name, label in (("BM_EditorFrame", "editor frame, brush hovering"), ("BM_RenderFrame", "render frame, same view")):
        frame = run.seconds(name)
        plugin = run.counter(name, "plugin_ms")
        device = run.counter(name, "device_ms")
        calls = run.counter(name, "draw_calls")
        drawn = run.counter(name, "drawn")
        share = plugin / (plugin + device) if plugin is not None and device else None
        rows.append([label, Time(frame), "%.2f ms" % plugin if plugin is not None else "(not run)",
                     "%.1f ms" % device if device is not None else "(not run)",
                     "%.1f %%" % (100 * share) if share is not None else "", "%.0f" % calls if calls else "",
                     "%.0f" % drawn if drawn else ""])
    return Table(["benchmark", "frame", "plug-in", "GL device", "plug-in share", "draw calls", "items drawn"], rows)


def EditorUndo(run):
    rows = []
    for n in (100000, 1000000):
        ours = run.seconds("BM_StrokeUndoRedo/%d" % n)
        snap = run.seconds("BM_Snapshot/%d" % n)
        held = run.counter("BM_StrokeUndoRedo/%d" % n, "held_bytes_per_stroke")
        snap_held = run.counter("BM_Snapshot/%d" % n, "held_bytes_per_stroke")
        rows.append([Items(n), Time(ours), "%.0f kB" % (held / 1e3) if held else "(not run)", Time(snap),
                     "%.0f MB" % (snap_held / 1e6) if snap_held else "(not run)",
                     "%.0fx" % (snap_held / held) if held and snap_held else ""])
    return Table(["items", "undo and redo of both strokes", "held per stroke", "one snapshot", "held per stroke",
                  "memory, snapshot / ours"], rows)


TABLES = {
    "conditions": RunConditions,
    "spatial-query": SpatialQuery,
    "spatial-cold": SpatialCold,
    "spatial-build": SpatialBuild,
    "paint-rebuild": PaintRebuild,
    "render-pass": RenderPass,
    "persist-load": PersistLoad,
    "host-gl": HostGl,
    "export-glb": ExportGlb,
    "editor-frame": EditorFrame,
    "editor-undo": EditorUndo,
}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    run = Run(sys.argv[1])
    readme = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "README.md")
    with open(readme) as f:
        text = f.read()

    def Replace(match):
        name = match.group(1)
        if name not in TABLES:
            sys.exit("unknown figures block %r in %s" % (name, readme))
        return "<!-- figures: %s -->\n%s\n<!-- /figures -->" % (name, TABLES[name](run))

    text, count = re.subn(r"<!-- figures: ([a-z-]+) -->.*?<!-- /figures -->", Replace, text, flags=re.S)
    with open(readme, "w") as f:
        f.write(text)
    print("%s: %d figure blocks written from %s" % (readme, count, sys.argv[1]))


if __name__ == "__main__":
    main()
