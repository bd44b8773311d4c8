#!/usr/bin/env python3
"""Prints the ratios `make bench` is run for, from the JSON files the
benchmarks wrote: each row compares one of our benchmarks with its anchor
(the library a user would compare with) from the same binary run, or reads
one counter, and says whether it meets its goal.

usage: bench_summary.py RESULTS_DIR
RESULTS_DIR holds BINARY.json for each benchmark binary that ran.
"""

import json
import os
import sys

# (what, binary, ours, anchor or None, goal): the ratio is ours / anchor in
# CPU time (wall time for benchmarks timed by it); an anchor written "minus:NAME" makes the value the difference
# ours - NAME in nanoseconds; an anchor written "counter:NAME:COUNTER", with
# `ours` "NAME:COUNTER" too, makes the value the ratio of the two counters; with
# no anchor, `ours` is "benchmark:counter" and the row shows that counter. A
# goal is (op, value) or None for a row that is only reported.
ROWS = [
    ("list-XML read 1 KB / expat", "list_xml_bench", "BM_ListXmlRead/1", "BM_ExpatFloor/1", ("<=", 1.5)),
    ("list-XML read 100 KB / expat", "list_xml_bench", "BM_ListXmlRead/100", "BM_ExpatFloor/100", ("<=", 1.5)),
    ("list-XML read 10 MB / expat", "list_xml_bench", "BM_ListXmlRead/10240", "BM_ExpatFloor/10240", ("<=", 1.5)),
    ("list-XML write 1 KB / expat read", "list_xml_bench", "BM_ListXmlWrite/1", "BM_ExpatFloor/1", ("<=", 1.0)),
    ("list-XML write 100 KB / expat read", "list_xml_bench", "BM_ListXmlWrite/100", "BM_ExpatFloor/100", ("<=", 1.0)),
    ("list-XML write 10 MB / expat read", "list_xml_bench", "BM_ListXmlWrite/10240", "BM_ExpatFloor/10240", ("<=", 1.0)),
    ("Methods document writer, 10,000 lines / std::string::append", "method_documents_bench",
     "BM_MethodWriter", "BM_StringAppendFloor", ("<=", 1.5)),
    ("Methods document reader, 10,000 lines / expat", "method_documents_bench",
     "BM_MethodReader", "BM_ExpatFloor", ("<=", 2.0)),
] + [
    (f"htab find {label} 10^{exp} / unordered_map", "htab_bench", f"htab_{kind}/find/{10**exp}",
     f"unordered_map/find/{10**exp}", ("<=", 3.0) if exp <= 4 else None)
    for kind, label in (("case", "case-sensitive"), ("nocase", "case-blind"))
    for exp in (3, 4, 5, 6)
] + [
    (f"AVL {what} 10^{exp} keys / std::set", "avl_bench", f"BM_Avl{op}/{10**exp}",
     f"BM_Set{op}/{10**exp}", goal)
    for op, what, goal in (("Insert", "insert", ("<=", 1.5)), ("Find", "find", ("<=", 1.5)),
                           ("Walk", "in-order walk (ZTREORD)", None))
    for exp in (3, 4, 5, 6)
] + [
    (f"BY navigator build pass, 10^6 rows, {nby} character BY var{'s' if nby > 1 else ''},"
     f" 10^{exp} groups: {what}", "zbynav_bench",
     f"{ours}/by:{nby}/groups:{10**exp}/iterations:1",
     f"{anchor}/by:{nby}/groups:{10**exp}/iterations:1", goal)
    for nby, exp in ((1, 3), (2, 3), (4, 3), (2, 5), (4, 5))
    for what, ours, anchor, goal in (
        ("/ same reader + unordered_map group-by", "BM_NavBuild", "BM_MapGroupBy", ("<=", 1.5)),
        ("the read's share (read alone / navigator)", "BM_ReadOnly", "BM_NavBuild", None))
] + [
    ("BY navigator build pass, 10^6 rows, 1 numeric BY var, 10^3 groups"
     " / same reader + unordered_map group-by", "zbynav_bench", "BM_NavBuildNumeric/iterations:1",
     "BM_MapGroupByNumeric/iterations:1", None),
    ("BY navigator build pass, 10^6 rows, 1 numeric BY var / 1 character BY var, 10^3 groups",
     "zbynav_bench", "BM_NavBuildNumeric/iterations:1", "BM_NavBuild/by:1/groups:1000/iterations:1",
     None),
] + [
    (f"BY navigator: one group of 100 rows, {label} of 10^4 (zbynav1 + zbynavq)"
     f" / SQLite _obs_ range query", "zbynav_bench", f"BM_NavGroupRead/group:{arg}",
     f"BM_SqliteGroupRead/group:{arg}", ("<=", 1.5))
    for arg, label in ((1, "the 1st"), (1000, "the 1,000th"), (0, "the last"))
] + [
    (f"BY navigator: one group of 100 rows, {a} / {b}", "zbynav_bench",
     f"BM_NavGroupRead/group:{x}", f"BM_NavGroupRead/group:{y}", ("<=", 1.1))
    for a, b, x, y in (("the 1,000th group", "the 1st", 1000, 1),
                       ("the 1st group", "the 1,000th", 1, 1000))
] + [
    (f"Display state 1: COORDS of one group of 10^{exp} rows / the navigator's read of them",
     "display_data_bench", f"BM_CurveData/rows:{10**exp}", f"BM_NavigatorRead/rows:{10**exp}",
     ("<=", 2.0))
    for exp in (3, 4, 5)
] + [
    ("Display state 1: time a row, 10^5 rows / 10^3 rows", "display_data_bench",
     "BM_CurveData/rows:1000:items_per_second",
     "counter:BM_CurveData/rows:100000:items_per_second", ("<=", 1.2)),
    ("Display state 2: a 300 x 300 surface / the navigator's read of it", "display_data_bench",
     "BM_SurfaceData", "BM_SurfaceNavigatorRead", ("<=", 2.0)),
    ("Plot a SIMSTAT library of 10^6 rows and open its display / SQLite scan of the same columns",
     "plot_bench", "BM_PlotAndOpen", "BM_SqliteScan", ("<=", 2.5)),
    ("Plot a SIMSTAT library of 10^6 rows and open its display / SQLite reading what it reads"
     " (RESULTNAME of every row, the first group's columns)", "plot_bench", "BM_PlotAndOpen",
     "BM_SqlitePlotReads", None),
    ("Yield read of a bond data set into its columns, 10^5 rows x 10 pairs, log sink off"
     " / scan of the same columns through the data-set services", "yield_bench",
     "BM_YieldArrayFill", "BM_DsScan", ("<=", 1.5)),
    ("Yield read with its curves (10^6 point lists), log sink off"
     " / scan of the same columns through the data-set services", "yield_bench", "BM_YieldRead",
     "BM_DsScan", None),
    ("Yield read with its curves, log on and kept"
     " / scan of the same columns through the data-set services", "yield_bench",
     "BM_YieldReadLogOn", "BM_DsScan", None),
    ("Yield read with its curves, log on and echoed"
     " / scan of the same columns through the data-set services", "yield_bench",
     "BM_YieldReadLogEchoed", "BM_DsScan", None),
] + [
    (f"Navigation: one BYNEXT from {label} of 10^4 groups of a PLCURVE of 10^6 rows"
     f" / the display lists of the group alone", "navigate_bench", f"BM_ByNext/group:{g}",
     f"BM_DisplayLists/group:{g}", ("<=", 1.2))
    for g, label in ((1, "the 1st"), (1000, "the 1,000th"))
] + [
    (f"Navigation: one BYNEXT from {a} / from {b}", "navigate_bench", f"BM_ByNext/group:{x}",
     f"BM_ByNext/group:{y}", ("<=", 1.1))
    for a, b, x, y in (("the 1,000th group", "the 1st", 1000, 1),
                       ("the 1st group", "the 1,000th", 1, 1000))
] + [
    ("qelmated routine 1, n=100: the whole call / factor+inverse alone", "mated_call_bench",
     "BM_RoutineCall", "BM_FactorAndInverse", ("<=", 2.0)),
    ("bk_factor+bk_inverse n=100 / LAPACK dsptrf+dsptri", "mated_bench",
     "BM_bk_factor_inverse/n:100/pd:1", "BM_lapack_dsptrf_dsptri/n:100/pd:1", None),
    ("host-list named numeric item, bytes", "slist_memory_bench",
     "BM_HostListBytesPerItem:bytes_per_item", None, ("<=", 96)),
    ("data-set writer 10^6 rows / plain SQLite inserts", "store_bench",
     "BM_DataSetWriter/1000000", "BM_RawSqliteInsert/1000000", None),
    ("data-set scan 10^6 rows x 10 numbers / plain SQLite", "store_bench",
     "BM_DsScan/1000000", "BM_RawSqliteScan/1000000", ("<=", 1.25)),
    ("kernel slot call: ns the wrapper adds to a direct call", "kernel_slot_bench",
     "BM_KernelSlotCall", "minus:BM_DirectCall", ("<=", 5)),
    ("method stub, tracing off: ns it adds to a direct call", "stub_bench",
     "BM_ThroughStub", "minus:BM_DirectCall", ("<=", 150)),
    ("instance lock inline take+give back / std::mutex", "stub_bench",
     "BM_InlineLock", "BM_StdMutex", None),
    ("trace level test, level set: ns over reading the level", "stub_bench",
     "BM_LevelTestSet", "minus:BM_LevelRead", None),
    ("Risk call around a one-byte handler (stub, lock, frame, reply, copy), ns", "risk_call_bench",
     "BM_SetFlagChangedCall", "minus:BM_SetFlagChangedWork", ("<=", 2000)),
    ("Risk call: ns the stub, lock and reply copy add to the handler", "risk_call_bench",
     "BM_SetFlagChangedCall", "minus:BM_SetFlagChangedHandler", None),
    ("SetFlagChanged late-bound through the invoke service and its invoker / through its stub",
     "risk_call_bench", "BM_SetFlagChangedInvoked", "BM_SetFlagChangedCall", ("<=", 1.5)),
    ("SetFlagChanged late-bound: host allocations per call / through its stub", "risk_call_bench",
     "BM_SetFlagChangedInvoked:host_allocs", "counter:BM_SetFlagChangedCall:host_allocs",
     ("<=", 1.0)),
    ("SetFlagChanged through its COM entry, the invoke service and its invoker / through its stub",
     "risk_call_bench", "BM_SetFlagChangedComEntry", "BM_SetFlagChangedCall", ("<=", 1.5)),
    ("SetFlagChanged through its COM entry: host allocations per call / through its stub",
     "risk_call_bench", "BM_SetFlagChangedComEntry:host_allocs",
     "counter:BM_SetFlagChangedCall:host_allocs", ("<=", 1.0)),
    ("SetFlagChanged through its COM entry: heap allocations per call", "risk_call_bench",
     "BM_SetFlagChangedComEntry:heap_allocs", None, None),
    ("SetFlagChanged by name (GetIDsOfNames + Invoke) / through its COM entry", "risk_call_bench",
     "BM_SetFlagChangedDispatch", "BM_SetFlagChangedComEntry", ("<=", 2.0)),
    ("GetCounterpartyTypeDefaults through its stub and adapter / SetFlagChanged through its stub",
     "risk_call_bench", "BM_CounterpartyTypeDefaultsCall", "BM_SetFlagChangedCall", ("<=", 1.0)),
    ("SetFlagChanged through its forwarder / through its stub", "risk_call_bench",
     "BM_SetFlagChangedForwarded", "BM_SetFlagChangedCall", ("<=", 1.05)),
    ("SetFlagChanged traced at level 2: host allocations per call", "risk_call_bench",
     "BM_SetFlagChangedTraced:host_allocs", None, None),
    ("SetFlagChanged traced at level 2: heap allocations per call", "risk_call_bench",
     "BM_SetFlagChangedTraced:heap_allocs", None, None),
    ("SetFlagChanged through its stub, tracing off: heap allocations per call", "risk_call_bench",
     "BM_SetFlagChangedCall:heap_allocs", None, None),
    ("os_now_dt / one clock_gettime(CLOCK_REALTIME)", "os_clock_bench", "BM_OsNowDt",
     "BM_ClockGettime", ("<=", 2.0)),
    ("GetLists of 10 items, whole call / list-XML writer alone", "risk_call_bench",
     "BM_GetListsCall/10", "BM_GetListsWriterFloor/10", None),
    ("GetLists of 10^4 items, whole call / list-XML writer alone", "risk_call_bench",
     "BM_GetListsCall/10000", "BM_GetListsWriterFloor/10000", ("<=", 2.0)),
    ("OpenEnvironment whole call / the kernel's open alone", "risk_call_bench",
     "BM_OpenEnvironmentCall", "BM_OpenEnvironmentKernel", None),
    ("OpenEnvironment of a small environment / sqlite3 reading its two catalogs",
     "risk_call_bench", "BM_OpenEnvironmentCall", "BM_OpenEnvironmentSqlite", ("<=", 3.0)),
    ("getVariablesByGroups 5,000 variables / std::map of std::set + list-XML writer",
     "variable_lists_bench", "BM_VariablesByGroups/5000", "BM_GroupsFloor/5000", ("<=", 2.0)),
    ("getVariablesByRoles 5,000 variables / std::map of std::set + list-XML writer",
     "variable_lists_bench", "BM_VariablesByRoles/5000", "BM_RolesFloor/5000", ("<=", 2.0)),
    ("getVariablesByGroups: 50,000 variables / 5,000", "variable_lists_bench",
     "BM_VariablesByGroups/50000", "BM_VariablesByGroups/5000", ("<=", 15.0)),
    ("getVariablesByRoles: 50,000 variables / 5,000", "variable_lists_bench",
     "BM_VariablesByRoles/50000", "BM_VariablesByRoles/5000", ("<=", 15.0)),
    ("environment open 10^4 entries / sqlite3 reading the catalog", "env_bench",
     "BM_EnvOpen/10000", "BM_SqliteCatalogRead/10000", ("<=", 3.0)),
    ("environment open 2x10^4 / 10^4 entries", "env_bench",
     "BM_EnvOpen/20000", "BM_EnvOpen/10000", None),
    ("environment open 4x10^4 / 10^4 entries (linear)", "env_bench",
     "BM_EnvOpen/40000", "BM_EnvOpen/10000", ("<=", 4.5)),
    ("save after one changed entry / sqlite3 writing the change", "env_bench",
     "BM_EnvSaveOneChanged", "BM_SqliteSaveOneChanged", ("<=", 2.0)),
    ("SaveEnvironmentAs of 10^5 objects / VACUUM INTO and the changes", "env_save_as_bench",
     "BM_EnvSaveAsLarge/iterations:3", "BM_SqliteVacuumIntoAndChanges/iterations:3", ("<=", 3.0)),
    ("environment of 10^4 entries, save after one change: % of its pages changed",
     "env_bench", "BM_EnvSaveOneChanged:percent_changed", None, ("<=", 1.0)),
    ("DeleteObject, per delete: 10^4 deletes staged / 100 staged", "env_bench",
     "BM_EnvDeleteStaged/10000/iterations:2", "BM_EnvDeleteStaged/100/iterations:2", ("<=", 1.5)),
    ("SetObjectWCreate: 10^4 price rate sets defined and staged / 10^4 SQLite commits of their rows",
     "setters_bench", "BM_SetPrsDefines/iterations:1", "BM_SqliteRowCommits/iterations:1",
     ("<=", 1.5)),
    ("SaveEnvironmentAs of 10^4 staged definitions / their rows in one SQLite transaction, synced",
     "setters_bench", "BM_SaveAsStaged/iterations:1", "BM_SqliteOneTransaction/iterations:1",
     ("<=", 1.5)),
    ("CreateSetTfileInfo, 2 x 10^5 positions / plain SQLite reading them and inserting the passing",
     "tfile_bench", "BM_CreateSetTfileInfo", "BM_SqliteSelectCopy", ("<=", 1.5)),
    ("GetTfileTransList of 10^5 records of 30 values / list-XML writer from a flat array",
     "tfile_bench", "BM_GetTfileTransList", "BM_TransListWriterFloor", ("<=", 2.0)),
    ("GetTfileTransList of 10^5 records: peak memory per reply byte", "tfile_bench",
     "BM_TransListMemory/iterations:3:peak_per_reply_byte", None, None),
    ("GetTfileTransList: peak beyond the host list and the reply, in copies of the larger",
     "tfile_bench", "BM_TransListMemory/iterations:3:beyond", None, ("<=", 1.0)),
    ("GetTransVarValues, 10^4 distinct of 10^5 / std::set + list-XML writer", "tfile_bench",
     "BM_GetTransVarValues", "BM_VarValuesSetFloor", ("<=", 2.0)),
    ("GetMatrixColumnsRows, 10^5 rows / plain SQLite reading them + list-XML writer",
     "input_bench", "BM_GetMatrixColumnsRows", "BM_MatrixSqliteFloor", ("<=", 1.5)),
] + [
    (f"GetCounterpartyTypeNames of {label} types / list-XML writer of the same names",
     "typecomp_names_bench", f"BM_CounterpartyTypeNames/{n}", f"BM_NamesWriterFloor/{n}",
     ("<=", 2.0) if n == 100000 else None)
    for n, label in ((10, "10"), (1000, "1,000"), (100000, "100,000"))
] + [
    ("GetCounterpartyTypeNames of 100,000 types / the same writer over the names slot's answer",
     "typecomp_names_bench", "BM_CounterpartyTypeNames/100000", "BM_SlotNamesWriter/100000", None),
] + [
    (f"qelhost lib {command}: peak memory 10^6 rows / 10^4 rows", "store_memory_bench",
     f"BM_Lib{name}Peak/1000000/manual_time:peak_kib",
     f"counter:BM_Lib{name}Peak/10000/manual_time:peak_kib", ("<=", 1.2))
    for command, name in (("import", "Import"), ("dump", "Dump"))
] + [
    (f"qelhost lib {command} 10^6 rows: peak memory, KiB", "store_memory_bench",
     f"BM_Lib{name}Peak/1000000/manual_time:peak_kib", None, None)
    for command, name in (("import", "Import"), ("dump", "Dump"))
] + [
    (f"qelhost routine qelmated 1 {doc}, {what} / expat alone", "document_process_bench",
     f"BM_QelhostRoutine/{arg}/iterations:3/manual_time:{counter}",
     f"counter:BM_ExpatRead/{arg}/iterations:3/manual_time:{counter}", goal)
    for doc, arg, cpu_goal, peak_goal in (
        ("over a 10 MB list-XML document", 0, ("<=", 3.0), ("<=", 2.4)),
        ("on a 600 x 600 matrix", 1, None, ("<=", 2.3)))
    for what, counter, goal in (("CPU", "cpu_ms", cpu_goal), ("peak memory", "peak_kib", peak_goal))
] + [
    ("host service through its stub: ns it adds to a direct call", "host_stub_bench",
     "BM_ServiceThroughStub", "minus:BM_DirectCall", ("<=", 5)),
] + [
    (f"{what} {label} / {anchor_what}", "blank_text_bench", f"{kit}/{n}", f"{anchor}/{n}", goal)
    for what, kit, anchor, anchor_what, goal in (
        ("str_trimlen of a 5-byte value padded to", "Trimlen/kit", "Trimlen/byte_loop",
         "a byte loop", ("<=", 0.5)),
        ("str_find in", "Find/kit", "Find/string_view", "std::string_view::find", ("<=", 1.25)),
        ("overlapping move of", "Move/kit", "Move/memmove", "memmove", ("<=", 1.1)))
    for n, label in ((64, "64 bytes"), (4096, "4 KB"))
] + [
    (f"busy-marked list pop + push, {n} thread{'s' if n > 1 else ''} / std::mutex + std::vector",
     "atomics_bench", f"BM_AtomicPopPush/real_time/threads:{n}",
     f"BM_MutexVectorPopPush/real_time/threads:{n}", ("<=", 1.0))
    for n in (1, 2, 8)
] + [
    (f"plist add and find {label} names / std::vector + std::unordered_map", "plist_bench",
     f"BM_PlistAddAndFind/{n}", f"BM_VectorMapAddAndFind/{n}", ("<=", 2.0))
    for n, label in ((10, "10"), (10000, "10^4"))
] + [
    ("plist: pool bytes of a sublist holding one number", "plist_bench",
     "BM_SublistWithOneItemBytes/iterations:3:bytes_per_list", None, ("<=", 256)),
] + [
    (f"host pool {what} / {anchor_what}", "pool_bench", ours, anchor, goal)
    for what, anchor_what, ours, anchor, goal in (
        ("alloc + free of 100 bytes", "calloc + free", "BM_PoolAllocFree/100",
         "BM_MallocFree/100", ("<=", 2.0)),
        ("10^4 blocks of 1,000 to 2,000 bytes, then the pool destroyed", "calloc each, free each",
         "BM_PoolManyThenDestroy/1000", "BM_MallocManyThenFree/1000", ("<=", 1.0)),
        ("working set of 1,024 blocks of about 100 bytes, one freed and one allocated",
         "malloc + free", "BM_PoolChurn/100", "BM_MallocChurn/100", ("<=", 2.0)),
        ("buffer grown 64 bytes at a time to 64 KB", "realloc", "BM_PoolReallocGrow/65536",
         "BM_MallocReallocGrow/65536", ("<=", 2.0)))
] + [
    ("host_slist_get_num by name among 10^4 items / std::unordered_map::find",
     "slist_lookup_bench", "BM_HostListGetNum/10000", "BM_UnorderedMapFind/10000", ("<=", 3.0)),
    ("host_slist_get_num by name: among 10^4 items / among 4", "slist_lookup_bench",
     "BM_HostListGetNum/10000", "BM_HostListGetNum/4", ("<=", 1.2)),
] + [
    (f"vxexml read {label} / expat", "vxexml_bench", f"BM_Vxexml/{n}", f"BM_ExpatFloor/{n}",
     ("<=", 1.5))
    for n, label in ((1, "1 KB"), (100, "100 KB"), (10240, "10 MB"))
] + [
    ("best fit of a number in 12 characters / snprintf %.12g", "format_bench", "BM_BestFit",
     "BM_SnprintfG12", ("<=", 1.0)),
    ("best fit through host_util_snprintf / snprintf %.12g", "format_bench",
     "BM_HostSnprintfBestFit", "BM_SnprintfG12", ("<=", 1.25)),
    ("best fit of a number in 12 characters / std::to_chars shortest", "format_bench",
     "BM_BestFit", "BM_ToCharsShortest", None),
]


def load(results_dir, binary, cache):
    """Benchmark name -> its record (the median when there are repetitions)."""
    if binary not in cache:
        path = os.path.join(results_dir, binary + ".json")
        runs = {}
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError):
            data = {"benchmarks": []}
        for b in data.get("benchmarks", []):
            name = b.get("run_name", b["name"])
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    runs[name] = b
            else:
                runs.setdefault(name, b)
        cache[binary] = runs
    return cache[binary]


def seconds(record):
    """CPU time, or the wall time for a benchmark that asked to be timed by it
    (threads that contend are measured by how long they take together)."""
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[record.get("time_unit", "ns")]
    name = record.get("run_name", record["name"])
    key = "real_time" if "/real_time" in name or "/manual_time" in name else "cpu_time"
    return record[key] * scale


def meets(value, goal):
    if goal is None:
        return ""
    op, target = goal
    ok = value <= target if op == "<=" else value >= target
    return "yes" if ok else "NO"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    results_dir = sys.argv[1]
    cache = {}
    lines = []
    for what, binary, ours, anchor, goal in ROWS:
        runs = load(results_dir, binary, cache)
        goal_text = "" if goal is None else f"{goal[0]} {goal[1]:g}"
        if anchor is None:
            name, counter = ours.rsplit(":", 1)
            record = runs.get(name)
            if record is None or counter not in record:
                lines.append((what, "not run", goal_text, ""))
                continue
            value = float(record[counter])
            lines.append((what, f"{value:.1f}", goal_text, meets(value, goal)))
            continue
        if anchor.startswith("counter:"):
            (name, counter), (base_name, base_counter) = (
                ours.rsplit(":", 1), anchor.removeprefix("counter:").rsplit(":", 1))
            a, b = runs.get(name), runs.get(base_name)
            if a is None or b is None or counter not in a or base_counter not in b:
                lines.append((what, "not run", goal_text, ""))
                continue
            ours_value, base_value = float(a[counter]), float(b[base_counter])
            # Counts may both be 0: then ours is as many as the anchor's.
            ratio = (ours_value / base_value if base_value != 0
                     else 1.0 if ours_value == 0 else float("inf"))
            lines.append((what, f"{ratio:.2f}", goal_text, meets(ratio, goal)))
            continue
        difference = anchor.startswith("minus:")
        a, b = runs.get(ours), runs.get(anchor.removeprefix("minus:"))
        if a is None or b is None:
            lines.append((what, "not run", goal_text, ""))
            continue
        if difference:
            added = (seconds(a) - seconds(b)) * 1e9
            lines.append((what, f"{added:.2f}", goal_text, meets(added, goal)))
            continue
        ratio = seconds(a) / seconds(b)
        lines.append((what, f"{ratio:.2f}", goal_text, meets(ratio, goal)))

    header = ("path", "value", "goal", "met")
    widths = [max(len(row[i]) for row in lines + [header]) for i in range(4)]
    def show(row):
        return " | ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip()
    print(show(header))
    print("-+-".join("-" * width for width in widths))
    for row in lines:
        print(show(row))
    # A benchmark binary that ran but has no row would go unread.
    unread = sorted(name.removesuffix(".json") for name in os.listdir(results_dir)
                    if name.endswith(".json") and name.removesuffix(".json") not in cache)
    if unread:
        print("no row in this summary: " + ", ".join(unread))


if __name__ == "__main__":
    main()
