// Throughput of the text fold, word splitting and script detection.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "QuarnKit/Support/Language/Script.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "QuarnKit/Support/Language/Tokenizer.hpp"

namespace {

// A lower bound, not an exact size: repeatedWords stops at the first length that reaches 1,048,576
// bytes, so a text may run a few bytes over.
constexpr std::size_t kTextBytes = 1 << 20;

// The fixed seed gives the same text on every run, which keeps figures comparable. The list must
// not be empty, as its size is the divisor of a remainder.
std::string repeatedWords(const std::vector<std::string>& words) {
    std::mt19937 rng(42);
    std::string text;
    while (text.size() < kTextBytes) {
        text += words[rng() % words.size()];
        text += (rng() % 12 == 0) ? "\n" : " ";
    }
    return text;
}

const std::string& asciiText() {
    // Built on the first call and then shared; callers fetch it before their timed loop, so
    // building it is not measured.
    static const std::string text = repeatedWords(
        {"The", "quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog", "Invoice", "2024"});
    return text;
}

const std::string& mixedText() {
    // The first literal is split before its "e", which the hex escape would otherwise take in as
    // another digit.
    static const std::string text = repeatedWords(
        {"Stra\xC3\x9F" "e", "caf\xC3\xA9", "report", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
         "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC",
         "\xE6\x9D\xB1\xE4\xBA\xAC", "data", "\xC3\x89T\xC3\x89"});
    return text;
}

void fold(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(quarn::TextFold::fold(text));
    // Counts the whole text once per iteration, so 100 iterations report about 100 MiB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void words(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(quarn::Tokenizer::words(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_FoldASCII(benchmark::State& state) { fold(state, asciiText()); }
void BM_FoldMixed(benchmark::State& state) { fold(state, mixedText()); }
void BM_WordsASCII(benchmark::State& state) { words(state, asciiText()); }
void BM_WordsMixed(benchmark::State& state) { words(state, mixedText()); }

void BM_ScriptDetect(benchmark::State& state) {
    const std::string& text = mixedText();
    // No byte count is set here, so this reports time per call without throughput.
    for (auto _ : state) benchmark::DoNotOptimize(quarn::Script::detect(text));
}

BENCHMARK(BM_FoldASCII);
BENCHMARK(BM_FoldMixed);
BENCHMARK(BM_WordsASCII);
BENCHMARK(BM_WordsMixed);
BENCHMARK(BM_ScriptDetect);

}  // namespace
