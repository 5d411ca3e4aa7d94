// The program's own work on a busy day: turning detail rows into INSERT statements, the
// script's file and the multipart body that carries it. On the store's machine this must stay
// a small part of a cycle; the link and the server take the time.
#include <benchmark/benchmark.h>

#include "common/script_lines.h"
#include "gateway/multipart.h"
#include "gateway/statement_builder.h"

namespace {

// Detail rows shaped like POS_SUB: keys, a Big5 name, numbers, a timestamp.
du::RowSet detailRows(int count) {
    using du::Cell;
    using enum du::FieldType;
    std::vector<du::FieldDef> fields = {{"SAL_DATE", ftString},   {"SAL_NO", ftString},
                                        {"LINE_NO", ftInteger},   {"GOODS_ID", ftString},
                                        {"GOODS_NAME", ftString}, {"QTY", ftInteger},
                                        {"PRICE", ftFMTBcd},      {"AMOUNT", ftFMTBcd},
                                        {"DISC_RATE", ftFloat},   {"SAL_TIME", ftTimeStamp}};
    std::vector<du::Row> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        rows.push_back({Cell::of("2026/12/15"), Cell::of("01" + std::to_string(100000 + i / 4)),
                        Cell::of(std::to_string(i % 4 + 1), i % 4 + 1),
                        Cell::of("4710000" + std::to_string(i % 997)),
                        Cell::of("\xA4\x61\xB3\x5C juice 100%"), Cell::of("3", 3),
                        Cell::of("12.3456", 12.3456), Cell::of("37.04", 37.04),
                        Cell::of("0.05", 0.05), Cell::of("2026/12/15 09:15:30")});
    }
    du::RowSet set;
    set.assign(std::move(fields), std::move(rows));
    return set;
}

// The script built into its file (a temporary one in the working folder), then the body of
// its post read back from there, as the program sends it.
void BM_DetailScript(benchmark::State& state) {
    du::RowSet rows = detailRows(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        du::ScriptLines script;
        script.clearInto("script_bench.txt", du::ScriptLines::Keep::kTemporary);
        for (rows.first(); !rows.eof(); rows.next()) {
            script.add(du::BuildInsertStatement(rows, "POS_SUB") + ";");
        }
        du::FormBody body({{"user_name", "SYSDBA"}, {"password", "x"}}, "sql", script,
                          "--------121526080910123");
        bytes = 0;
        for (std::string_view piece = body.next(); !piece.empty(); piece = body.next())
            bytes += piece.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DetailScript)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
