// Speed of the content extraction over the page corpus, single-threaded.
//
// Every benchmark runs once over all pages per iteration and reports MB/s
// (bytes of the pages as fetched) and pages/s. ExtractPage is the whole
// extraction (extract_page); the others are its parts, and MyhtmlParse is
// one plain myhtml parse of each page, the floor that the whole extraction
// is measured against.
#include <benchmark/benchmark.h>
#include <myhtml/api.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "content/extractor.h"
#include "content/markdown.h"
#include "content/page.h"
#include "text/utf8.h"

namespace {

using namespace sarvel;
using namespace sarvel::content;

struct Corpus {
  std::vector<std::string> pages;     // decoded as the fetcher decodes them
  std::vector<std::string> stripped;  // strip_unwanted_elements of each
  std::size_t bytes = 0;

  Corpus() {
    const char* dir = std::getenv("SARVEL_CORPUS");
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(dir ? dir : SARVEL_CORPUS_DIR)) {
      if (entry.path().extension() == ".html") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      std::ifstream file(path, std::ios::binary);
      std::stringstream buffer;
      buffer << file.rdbuf();
      pages.push_back(utf8::decode_lossy(buffer.str()));
      stripped.push_back(strip_unwanted_elements(pages.back()));
      bytes += pages.back().size();
    }
  }
};

const Corpus& corpus() {
  static const Corpus instance;
  return instance;
}

// Parses every page once, so that this thread's cached parser has grown its
// memory before timing starts.
void warm_up() {
  for (const std::string& page : corpus().pages) HtmlDocument document(page);
}

void report(benchmark::State& state) {
  const Corpus& c = corpus();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations() * c.pages.size()),
                                                 benchmark::Counter::kIsRate);
}

void BM_ExtractPage(benchmark::State& state) {
  const Corpus& c = corpus();
  for (const std::string& page : c.pages) content::extract_page("https://example.com/", page, std::nullopt, "markdown");
  for (auto _ : state) {
    for (const std::string& page : c.pages) {
      benchmark::DoNotOptimize(content::extract_page("https://example.com/", page, std::nullopt, "markdown"));
    }
  }
  report(state);
}
BENCHMARK(BM_ExtractPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// One myhtml parse per page, on one reused parser and tree, as the
// extractor's parser cache does, without the tree depth bound.
void BM_MyhtmlParse(benchmark::State& state) {
  const Corpus& c = corpus();
  myhtml_t* myhtml = myhtml_create();
  myhtml_init(myhtml, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0);
  myhtml_tree_t* tree = myhtml_tree_create();
  myhtml_tree_init(tree, myhtml);
  for (const std::string& page : c.pages) {  // warm up: the tree's memory pools grow to the largest page
    myhtml_tree_clean(tree);
    myhtml_parse_single(tree, MyENCODING_UTF_8, page.data(), page.size());
  }
  for (auto _ : state) {
    for (const std::string& page : c.pages) {
      myhtml_tree_clean(tree);
      benchmark::DoNotOptimize(myhtml_parse_single(tree, MyENCODING_UTF_8, page.data(), page.size()));
    }
  }
  myhtml_tree_destroy(tree);
  myhtml_destroy(myhtml);
  report(state);
}
BENCHMARK(BM_MyhtmlParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parse of HtmlDocument: the same, with the depth bound's hook.
void BM_HtmlDocument(benchmark::State& state) {
  const Corpus& c = corpus();
  warm_up();
  for (auto _ : state) {
    for (const std::string& page : c.pages) {
      const HtmlDocument document(page);
      benchmark::DoNotOptimize(document.root_element());
    }
  }
  report(state);
}
BENCHMARK(BM_HtmlDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TitleAndDescription(benchmark::State& state) {
  const Corpus& c = corpus();
  warm_up();
  for (auto _ : state) {
    for (const std::string& page : c.pages) {
      const HtmlDocument document(page);
      benchmark::DoNotOptimize(extract_title(document));
      benchmark::DoNotOptimize(extract_description(document));
    }
  }
  report(state);
}
BENCHMARK(BM_TitleAndDescription)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StripUnwantedElements(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (const std::string& page : c.pages) benchmark::DoNotOptimize(strip_unwanted_elements(page));
  }
  report(state);
}
BENCHMARK(BM_StripUnwantedElements)->Unit(benchmark::kMillisecond)->UseRealTime();

// Parse of the stripped page plus both views (bytes counted as fetched).
void BM_MarkdownAndText(benchmark::State& state) {
  const Corpus& c = corpus();
  warm_up();
  for (auto _ : state) {
    for (const std::string& page : c.stripped) {
      const HtmlDocument document(page);
      benchmark::DoNotOptimize(document_markdown(document));
      benchmark::DoNotOptimize(document_text(document));
    }
  }
  report(state);
}
BENCHMARK(BM_MarkdownAndText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseStripped(benchmark::State& state) {
  const Corpus& c = corpus();
  warm_up();
  for (auto _ : state) {
    for (const std::string& page : c.stripped) {
      const HtmlDocument document(page);
      benchmark::DoNotOptimize(document.root_element());
    }
  }
  report(state);
}
BENCHMARK(BM_ParseStripped)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
