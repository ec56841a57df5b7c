// Throughput of Symbols::extract() on ordinary generated source files, and the
// time of the pathological 6,000-line inputs that make the rules as written
// backtrack quadratically (run with both wordings, to show the difference).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "QuarnKit/Extract/SymbolRules.hpp"
#include "QuarnKit/Extract/Symbols.hpp"

namespace {

using quarn::SymbolRules::Wording;

// The generators write exactly this many lines, and extract() below both passes the number on and
// multiplies by it for lines/s, so a text of another length would falsify that rate.
constexpr std::size_t kLines = 6000;

// kLines lines drawn from `shapes`, each with "%" replaced by a fresh name.
std::string generated(const std::vector<std::string>& shapes, unsigned seed) {
    // The standard fixes the sequence of mt19937 for a given seed, and the plain modulo below adds
    // no library-dependent distribution, so each run measures the same text.
    std::mt19937 rng(seed);
    std::string text;
    for (std::size_t i = 0; i < kLines; ++i) {
        std::string line = shapes[rng() % shapes.size()];
        std::size_t mark = line.find('%');
        if (mark != std::string::npos) line.replace(mark, 1, "name" + std::to_string(i));
        text += line;
        text += '\n';
    }
    return text;
}

const std::string& cppSource() {
    // Built on the first call and kept until exit, so the reference returned stays valid and later
    // benchmarks over this text reuse it.
    static const std::string text = generated(
        {"namespace %_detail {", "class % : public Base {", "struct % {", "enum class % { a, b };",
         "template <typename T> class % {", "static int %(int argc, char** argv) {",
         "    std::vector<std::string> %(const Options& options) const;",
         "    void %(std::size_t count);", "    if (count > limit) return false;",
         "    for (int i = 0; i < n; ++i) total += values[i];", "        result.push_back(%(i));",
         "    return compute(x, y);", "}", "", "// Reads the next record and advances the cursor.",
         "    int %_ = 0;", "#include <vector>", "    auto it = table.find(key);"},
        1);
    return text;
}

const std::string& typeScriptSource() {
    static const std::string text = generated(
        {"export function %(props: Props): JSX.Element {", "export class % extends Base {",
         "interface % {", "export type % = { id: string };", "const % = async (id: string) => {",
         "  const value = await fetch(url);", "  if (!value.ok) throw new Error('failed');",
         "  return value.json();", "}", "", "// Loads the list and caches it.",
         "import { useState } from 'react';", "  %: number;", "export const enum % { A, B }",
         "  items.forEach((item) => total += item.size);"},
        2);
    return text;
}

const std::string& pythonSource() {
    static const std::string text =
        generated({"class %(Base):", "    def %(self, value):", "async def %(session, url):",
                   "        return self.items[value]",
                   "    if value is None:", "        raise ValueError('x')", "",
                   "# Parses one line of the log.", "import os", "from typing import List",
                   "    total = sum(x for x in values)", "        self.% = []"},
                  3);
    return text;
}

// The C-family function rule as written tries every split of the spaces.
const std::string& cSpaces() {
    static const std::string text = [] {
        // One "a", 397 spaces, "(" and the newline make 400 bytes a line, 2.4 million in the whole
        // text. The long run of spaces is what makes the splits numerous; shortening it would
        // weaken the case.
        std::string line = "a" + std::string(397, ' ') + "(\n";
        std::string out;
        for (std::size_t i = 0; i < kLines; ++i) out += line;
        return out;
    }();
    return text;
}

// The Go method rule as written tries every start inside the receiver word.
const std::string& goReceiver() {
    static const std::string text = [] {
        // The receiver word has 390 letters and no method name follows the ")". With the newline a
        // line is 398 bytes, close to the C case.
        std::string line = "func (" + std::string(390, 'a') + ")\n";
        std::string out;
        for (std::size_t i = 0; i < kLines; ++i) out += line;
        return out;
    }();
    return text;
}

// The text is an argument, so it is built before the body starts and its generation stays outside
// the timed loop.
void extract(benchmark::State& state, const std::string& text, const char* path, Wording wording) {
    for (auto _ : state) {
        // Without DoNotOptimize the compiler could drop an extraction whose result is unused.
        benchmark::DoNotOptimize(quarn::Symbols::extract(text, path, kLines, wording));
    }
    // Read after the loop, when the iteration count is final. kIsRate divides by the measured
    // time: 10 iterations in 0.5 s give 60,000 / 0.5 = 120,000 lines/s.
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kLines),
                                                   benchmark::Counter::kIsRate);
}

// The extension in the path is the only argument that tells the language, so it must match the
// text.
void BM_OrdinaryCpp(benchmark::State& s) { extract(s, cppSource(), "a.cpp", Wording::Tuned); }
void BM_OrdinaryTypeScript(benchmark::State& s) {
    extract(s, typeScriptSource(), "a.ts", Wording::Tuned);
}
void BM_OrdinaryPython(benchmark::State& s) { extract(s, pythonSource(), "a.py", Wording::Tuned); }
// Same text and path as BM_OrdinaryCpp, so the two differ in the wording alone.
void BM_OrdinaryCppAsWritten(benchmark::State& s) {
    extract(s, cppSource(), "a.cpp", Wording::AsWritten);
}
void BM_PathologicalC(benchmark::State& s) { extract(s, cSpaces(), "a.c", Wording::Tuned); }
void BM_PathologicalGo(benchmark::State& s) { extract(s, goReceiver(), "a.go", Wording::Tuned); }
void BM_PathologicalCAsWritten(benchmark::State& s) {
    extract(s, cSpaces(), "a.c", Wording::AsWritten);
}
void BM_PathologicalGoAsWritten(benchmark::State& s) {
    extract(s, goReceiver(), "a.go", Wording::AsWritten);
}

BENCHMARK(BM_OrdinaryCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdinaryTypeScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdinaryPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdinaryCppAsWritten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathologicalC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathologicalGo)->Unit(benchmark::kMillisecond);
// Iterations(1) fixes a single pass instead of letting the library choose the count, so this time
// rests on one sample.
BENCHMARK(BM_PathologicalCAsWritten)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PathologicalGoAsWritten)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
