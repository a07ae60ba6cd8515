// The outgoing text path in-process: MaskUrls, then GuildContent (every character as the
// \u escape the guild reads), on long texts of the shapes that once made it slow. Ends with
// a table of milliseconds per call and MB/s of input text, both per CPU second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "onebot/actions/message_text.h"

namespace {

struct Shape {
  const char* name;
  std::string_view piece;
};

constexpr Shape kShapes[] = {
    {"letters", "a"}, {"x.", "x."}, {"CJK", "中文"}, {"urls", "http://a.bc/ "}};
constexpr std::size_t kCharacters[] = {10000, 20000, 40000, 100000};

bool StartsCharacter(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

// `piece` repeated until the text holds `characters` characters (code points, so CJK is
// three bytes each); the last copy may be cut between two of its characters.
std::string Repeated(std::string_view piece, std::size_t characters) {
  std::string text;
  std::size_t counted = 0;
  for (std::size_t i = 0;; i = (i + 1) % piece.size()) {
    if (StartsCharacter(piece[i]) && counted++ == characters) break;
    text += piece[i];
  }
  return text;
}

std::size_t Count(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos;
       at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

// The path has to do its work on every shape, or its time means nothing: URLs masked (each
// whole one at least), other text left as it is, and content written for all of it.
bool DoesTheWork(const Shape& shape, const std::string& text) {
  const std::string masked = guild::MaskUrls(text);
  const bool urls = shape.piece.find("://") != std::string_view::npos;
  const bool maskedRight =
      urls ? Count(masked, guild::kUrlPlaceholder) >= text.size() / shape.piece.size()
           : masked == text;
  return maskedRight && guild::GuildContent(masked, false).size() > masked.size();
}

std::string Name(const Shape& shape, std::size_t characters) {
  return std::string(shape.name) + "/" + std::to_string(characters);
}

void Register(const Shape& shape, std::size_t characters, const std::string& text) {
  benchmark::RegisterBenchmark(
      ("outgoing/" + Name(shape, characters)).c_str(),
      [&text](benchmark::State& state) {
        for (auto _ : state) {
          const std::string content = guild::GuildContent(guild::MaskUrls(text), false);
          benchmark::DoNotOptimize(content.data());
        }
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
      })
      ->Unit(benchmark::kMillisecond);
}

// Keeps the console output and collects each run's time per call and rate.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration && run.aggregate_name != "mean") continue;
      const std::string name = run.run_name.str();
      const auto bytes = run.counters.find("bytes_per_second");
      ms_[name] = run.GetAdjustedCPUTime();  // in the benchmark's unit, milliseconds
      if (bytes != run.counters.end()) mbPerSecond_[name] = bytes->second.value / 1e6;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintTable() const {
    std::printf("\n%-8s", "shape");
    for (const std::size_t characters : kCharacters) {
      std::printf(" %20zu ch", characters);
    }
    std::printf("\n");
    for (const Shape& shape : kShapes) {
      std::printf("%-8s", shape.name);
      for (const std::size_t characters : kCharacters) {
        const std::string name = "outgoing/" + Name(shape, characters);
        const auto ms = ms_.find(name);
        const auto rate = mbPerSecond_.find(name);
        if (ms == ms_.end() || rate == mbPerSecond_.end()) {
          std::printf(" %23s", "-");
        } else {
          std::printf(" %8.3f ms %6.1f MB/s", ms->second, rate->second);
        }
      }
      std::printf("\n");
    }
    std::printf("(MaskUrls + GuildContent per call, CPU time; MB/s of the input text)\n");
  }

 private:
  std::map<std::string, double> ms_;
  std::map<std::string, double> mbPerSecond_;
};

}  // namespace

int main(int argc, char** argv) {
  // Built before registering: the benchmarks hold references into this map.
  std::map<std::string, std::string> texts;
  for (const Shape& shape : kShapes) {
    for (const std::size_t characters : kCharacters) {
      const std::string& text = texts[Name(shape, characters)] = Repeated(shape.piece, characters);
      if (!DoesTheWork(shape, text)) {
        std::fprintf(stderr, "%s: the text is not masked and escaped as expected\n",
                     Name(shape, characters).c_str());
        return 1;
      }
      Register(shape, characters, text);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable();
  benchmark::Shutdown();
  return 0;
}
