// Timings of the blank-padded text kit against the obvious alternatives:
// trailing-blank measurement against a byte loop and an unaligned word scan
// from the end, substring search against the standard library searchers, and
// the overlapping move against memmove. Sizes run from 16 to 4096 bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "src/runtime/blank_text.h"
#include "src/runtime/memory_ops.h"

namespace {

// A typical host field: a short value at the front, the rest blank padding,
// so every routine has to walk back over nearly the whole width.
std::string padded_field(std::size_t width) {
  std::string field(width, ' ');
  field.replace(0, 5, "value");
  return field;
}

int naive_trimlen(const char* text, int length) {
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

// memrchr-style: unaligned eight-byte loads from the end, no alignment prologue.
int reverse_word_trimlen(const char* text, int length) {
  constexpr uint64_t eight_blanks = 0x2020202020202020ull;
  std::size_t end = static_cast<std::size_t>(length);
  while (end >= 8) {
    uint64_t word;
    std::memcpy(&word, text + end - 8, sizeof word);
    if (word != eight_blanks) break;
    end -= 8;
  }
  while (end > 0 && text[end - 1] == ' ') --end;
  return static_cast<int>(end);
}

template <int (*Trim)(const char*, int)>
void BM_Trimlen(benchmark::State& state) {
  const std::string field = padded_field(static_cast<std::size_t>(state.range(0)));
  // Start one byte in so the value is not word-aligned, as most fields are not.
  std::string storage = " " + field;
  const char* text = storage.data() + 1;
  const int length = static_cast<int>(field.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(Trim(text, length));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Trimlen<str_trimlen>)->Name("Trimlen/kit")->RangeMultiplier(4)->Range(16, 4096);
BENCHMARK(BM_Trimlen<naive_trimlen>)->Name("Trimlen/byte_loop")->RangeMultiplier(4)->Range(16, 4096);
BENCHMARK(BM_Trimlen<reverse_word_trimlen>)->Name("Trimlen/reverse_word")->RangeMultiplier(4)->Range(16, 4096);

// Random lower-case data with the pattern (its last eight bytes) found only at the end.
struct FindInput {
  std::string data;
  std::string pattern;
};

FindInput find_input(std::size_t size) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> letter('a', 'z');
  FindInput in;
  in.data.resize(size);
  for (char& ch : in.data) ch = static_cast<char>(letter(rng));
  in.pattern = in.data.substr(size - 8);
  in.data.replace(size - 8, 8, in.pattern);
  return in;
}

void BM_FindKit(benchmark::State& state) {
  const FindInput in = find_input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(str_find(in.data.data(), static_cast<int>(in.data.size()),
                                      in.pattern.data(), static_cast<int>(in.pattern.size())));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindKit)->Name("Find/kit")->RangeMultiplier(4)->Range(16, 4096);

void BM_FindStringView(benchmark::State& state) {
  const FindInput in = find_input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::string_view(in.data).find(in.pattern));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindStringView)->Name("Find/string_view")->RangeMultiplier(4)->Range(16, 4096);

// The searcher's table is built on every call: like the kit's search, each
// lookup is a one-off with a fresh pattern.
void BM_FindHorspool(benchmark::State& state) {
  const FindInput in = find_input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const std::boyer_moore_horspool_searcher searcher(in.pattern.begin(), in.pattern.end());
    benchmark::DoNotOptimize(std::search(in.data.begin(), in.data.end(), searcher));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindHorspool)->Name("Find/horspool")->RangeMultiplier(4)->Range(16, 4096);

// Overlapping move one byte to the right, the case that forbids a plain copy.
template <bool Kit>
void BM_Move(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  std::vector<unsigned char> area(count + 1, 0x5a);
  for (auto _ : state) {
    if constexpr (Kit) {
      mem_move(area.data(), area.data() + 1, count);
    } else {
      std::memmove(area.data() + 1, area.data(), count);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Move<true>)->Name("Move/kit")->RangeMultiplier(4)->Range(16, 4096);
BENCHMARK(BM_Move<false>)->Name("Move/memmove")->RangeMultiplier(4)->Range(16, 4096);

}  // namespace

BENCHMARK_MAIN();
