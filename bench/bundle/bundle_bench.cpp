// Serving cost of the embedded table. For each table, one iteration reads every entry: "Read" through the
// table (hash, key comparison, decompression into a new string), "Bare" with BrotliDecoderDecompress alone
// into a new buffer. The ratio Read / Bare is printed at the end; the target is at most 1.05.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/bundle/asset_table.hpp"
#include "quillo/bundle/asset_table_layout.hpp"
#include "quillo/bundle/bundle_writer.hpp"
#include "quillo/bundle/perfect_hash_builder.hpp"

namespace {

using quillo::bundle::AssetTable;
using quillo::bundle::Entry;

// A table with the interface's shape, built in memory with the generator's own compression and hash: 404
// entries; pages and payloads of a few kilobytes, scripts up to 100 KB, 25 images (two of 8 MB, the others
// 50 KB to 2 MB) and two sounds, all media incompressible as real PNG/WebP/MP3 data is.
class ShapedTable {
 public:
  ShapedTable() {
    std::mt19937_64 random(404);
    auto text = [&](std::size_t size) {
      static const std::string words[] = {
          "const ",         "return ",   "function(", "){",     "};",        "className:", "\"flex ",
          "items-center\"", "children:", "jsx(",      "props.", "useState(", "0,",         "null"};
      std::string s;
      while (s.size() < size) s += words[random() % std::size(words)];
      return s;
    };
    auto media = [&](std::size_t size) {
      std::string s(size, '\0');
      for (auto& c : s) c = static_cast<char>(random());
      return s;
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 77; ++i) {
      files.emplace_back("/route" + std::to_string(i) + "/index.html", text(8000 + random() % 20000));
      files.emplace_back("/route" + std::to_string(i) + "/index.txt", text(2000 + random() % 6000));
    }
    for (int i = 0; i < 218; ++i) {
      files.emplace_back("/_next/static/chunks/" + std::to_string(i) + ".js", text(1000 + random() % 100000));
    }
    for (int i = 0; i < 25; ++i) {
      const std::size_t size = i < 2 ? 8'000'000 : 50'000 + random() % 2'000'000;
      files.emplace_back("/images/" + std::to_string(i) + ".png", media(size));
    }
    files.emplace_back("/audio/error.mp3", media(40'000));
    files.emplace_back("/audio/notif.mp3", media(30'000));
    while (files.size() < 404)
      files.emplace_back("/misc/" + std::to_string(files.size()) + ".json", text(500));

    for (const auto& [key, data] : files) {
      keys_.push_back(key);
      blobs_.push_back(quillo::bundle::compress_entry(key, data));
      sizes_.push_back(data.size());
    }
    std::vector<std::string_view> views(keys_.begin(), keys_.end());
    hash_ = quillo::bundle::build_perfect_hash(views);
    entries_.resize(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      entries_[hash_.slots[i]] = Entry{keys_[i], reinterpret_cast<const unsigned char*>(blobs_[i].data()),
                                       blobs_[i].size(), sizes_[i]};
    }
    layout_ = AssetTable::Layout{hash_.seed, static_cast<std::uint32_t>(hash_.displacements.size()),
                                 static_cast<std::uint32_t>(keys_.size()), hash_.displacements.data(),
                                 entries_.data()};
  }
  AssetTable table() const { return AssetTable(&layout_); }

 private:
  std::vector<std::string> keys_;
  std::vector<std::string> blobs_;
  std::vector<std::size_t> sizes_;
  quillo::bundle::PerfectHash hash_;
  std::vector<Entry> entries_;
  AssetTable::Layout layout_{};
};

const AssetTable& shaped_table() {
  static const ShapedTable shaped;
  static const AssetTable table = shaped.table();
  return table;
}

void set_counters(benchmark::State& state, const AssetTable& table) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < table.size(); ++i) bytes += table.entry(i).original_size;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["entries"] = static_cast<double>(table.size());
}

// Copies of the keys, so that a lookup cannot shortcut on the entry's own pointer.
std::vector<std::string> keys_of(const AssetTable& table) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < table.size(); ++i) keys.emplace_back(table.entry(i).key);
  return keys;
}

// The serving path: read_bytes, as the app protocol uses it.
void read_all(benchmark::State& state, const AssetTable& table) {
  const std::vector<std::string> keys = keys_of(table);
  for (auto _ : state) {
    for (const std::string& key : keys) {
      auto body = table.read_bytes(key);
      benchmark::DoNotOptimize(body);
    }
  }
  set_counters(state, table);
}

// The convenience form that returns a std::string, zero-filled by the string before decoding.
void read_string_all(benchmark::State& state, const AssetTable& table) {
  const std::vector<std::string> keys = keys_of(table);
  for (auto _ : state) {
    for (const std::string& key : keys) {
      auto body = table.read(key);
      benchmark::DoNotOptimize(body);
    }
  }
  set_counters(state, table);
}

void bare_all(benchmark::State& state, const AssetTable& table) {
  for (auto _ : state) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      const Entry& e = table.entry(i);
      std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[e.original_size + 1]);
      std::size_t size = e.original_size;
      benchmark::DoNotOptimize(BrotliDecoderDecompress(e.size, e.data, &size, out.get()));
      benchmark::DoNotOptimize(out);
    }
  }
  set_counters(state, table);
}

void lookup_all(benchmark::State& state, const AssetTable& table) {
  const std::vector<std::string> keys = keys_of(table);
  for (auto _ : state) {
    for (const std::string& key : keys) benchmark::DoNotOptimize(table.find(key));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

// Keeps each benchmark's mean CPU time per iteration, to print the ratios after the usual report. CPU time
// (page faults included) rather than wall time, because the machine running the benchmarks is often shared.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: `make bench` output goes to logs as well.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        auto& [sum, count] = times_[run.benchmark_name()];
        sum += run.GetAdjustedCPUTime();
        ++count;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    for (const std::string name :
         {"Embedded/Read", "Embedded/ReadString", "Shaped/Read", "Shaped/ReadString"}) {
      const auto read = times_.find(name);
      const auto bare = times_.find(name.substr(0, name.find('/')) + "/Bare");
      if (read == times_.end() || bare == times_.end()) continue;
      const double ratio =
          (read->second.first / read->second.second) / (bare->second.first / bare->second.second);
      std::printf("%s: lookup + decompression / bare decompression (CPU time) = %.3f (target <= 1.05)\n",
                  name.c_str(), ratio);
    }
  }

 private:
  std::map<std::string, std::pair<double, int>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  const AssetTable& embedded = quillo::bundle::embedded_assets();
  benchmark::RegisterBenchmark("Embedded/Read", read_all, embedded)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Embedded/ReadString", read_string_all, embedded)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Embedded/Bare", bare_all, embedded)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Embedded/Lookup", lookup_all, embedded)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("Shaped/Read", [](benchmark::State& state) {
    read_all(state, shaped_table());
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Shaped/ReadString", [](benchmark::State& state) {
    read_string_all(state, shaped_table());
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Shaped/Bare", [](benchmark::State& state) {
    bare_all(state, shaped_table());
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Shaped/Lookup", [](benchmark::State& state) {
    lookup_all(state, shaped_table());
  })->Unit(benchmark::kNanosecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
